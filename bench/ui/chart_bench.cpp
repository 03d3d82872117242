// How long the kit's charts take to take new data and paint it, as the training window will do
// every tenth generation: the population's fitness as bars, and the fitness history as lines.
//   chart_bench [--rounds N]      (50 by default; run with QT_QPA_PLATFORM=offscreen)

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ui/BarChart.h"
#include "ui/LineChart.h"

namespace {

using namespace korvane;

struct Times {
    double median = 0.0;
    double worst = 0.0;
};

// Each round hands the chart new data, lets it lay itself out and paints it.
Times Measure(QWidget& surface, int rounds, const std::function<void(int)>& feed) {
    std::vector<double> ms;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        feed(r);
        QCoreApplication::processEvents();
        surface.repaint();
        ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

void Report(const char* what, const Times& t) {
    std::printf("%-34s median %7.2f ms   worst %7.2f ms\n", what, t.median, t.worst);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int rounds = 50;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> fitness(0.0, 100.0);

    for (const int bars : {1000, 3000}) {
        ui::BarChart chart;
        chart.resize(800, 300);
        chart.show();
        if (!QTest::qWaitForWindowExposed(&chart)) return 1;
        std::vector<double> values(static_cast<std::size_t>(bars));
        const Times t = Measure(*chart.viewport(), rounds, [&](int) {
            for (double& v : values) v = fitness(random);
            chart.ShowBars(values);
        });
        Report((std::to_string(bars) + " bars").c_str(), t);
        Report((std::to_string(bars) + " bars, paint only").c_str(),
               Measure(*chart.viewport(), rounds, [](int) {}));
    }

    ui::LineChart chart;
    chart.AddLine("best", Qt::red);
    chart.AddLine("average", Qt::green);
    chart.resize(800, 300);
    chart.show();
    if (!QTest::qWaitForWindowExposed(&chart)) return 1;
    std::vector<tasks::ChartPoint> best(100), average(100);
    const Times t = Measure(*chart.viewport(), rounds, [&](int) {
        for (std::size_t g = 0; g < best.size(); ++g) {
            best[g] = {static_cast<double>(g + 1), fitness(random), ""};
            average[g] = {static_cast<double>(g + 1), fitness(random), ""};
        }
        chart.ShowLines({best, average});
    });
    Report("2 lines of 100 points", t);
    return 0;
}
