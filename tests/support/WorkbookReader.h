#pragma once

// Reads a workbook back with an independent reader, Debian's python3-openpyxl (installed by the install
// script), for the tests of the spreadsheet export.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace korvane::testing {

// What openpyxl reads: the sheet names, the title, the used range, and every cell of it as
// "type:value" (n number, s text, - empty), a line per row.
inline std::string ReadWorkbook(const std::filesystem::path& file) {
    const std::string script =
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "print('sheets:', ','.join(wb.sheetnames))\n"
        "print('title:', wb.properties.title)\n"
        "for ws in wb.worksheets:\n"
        "    print('range:', ws.dimensions, ws.max_row, ws.max_column)\n"
        "    for row in ws.iter_rows():\n"
        "        out = []\n"
        "        for c in row:\n"
        "            v = c.value\n"
        "            out.append('-' if v is None else ('n:%r' % v if isinstance(v, (int, float)) else 's:' + "
        "v))\n"
        "        print('|'.join(out))\n";
    // The script goes through a file of its own: no environment variable, which other threads may read.
    const std::filesystem::path reader = std::filesystem::temp_directory_path() /
                                         ("korvane-read-workbook-" + std::to_string(getpid()) + ".py");
    {
        std::ofstream out(reader);
        out << script;
    }
    const std::string command = "/usr/bin/python3 '" + reader.string() + "' '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return "cannot start python3";
    std::string out;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

}  // namespace korvane::testing
