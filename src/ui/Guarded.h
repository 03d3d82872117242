#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <exception>
#include <type_traits>

#include "ui/Prompter.h"

namespace korvane::ui {

// The one entry through which handlers reach the generic error display: a handler that throws shows
// the failing layer's message, and the window stays usable. No exception leaves it, so none crosses the
// event loop.
template <class Handler>
void Guarded(QWidget* window, Prompter& prompts, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        prompts.Error(window, QString::fromUtf8(e.what()));
    } catch (...) {
        prompts.Error(window, QStringLiteral("操作因未知错误而中止"));
    }
}

namespace detail {
template <class Member>
struct MemberClass;
template <class Type, class Class>
struct MemberClass<Type Class::*> {
    using type = Class;
};
}  // namespace detail

// Connects `signal` of `sender` to a handler of `window` (a member function or any callable without
// arguments) through Guarded.
template <class Sender, class Signal, class Window, class Handler>
QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, Window* window, Prompter& prompts,
                                       Handler handler) {
    return QObject::connect(sender, signal, window, [window, &prompts, handler] {
        Guarded(window, prompts, [&] {
            if constexpr (std::is_member_function_pointer_v<Handler>)
                (static_cast<typename detail::MemberClass<Handler>::type*>(window)->*handler)();
            else
                handler();
        });
    });
}

}  // namespace korvane::ui
