#pragma once

#include <string>

namespace korvane::marketdata {

// How a K-line load ended. Everything but Ok is a failed load: the caller must not build inputs from it.
enum class LoadStatus {
    Ok,
    InvalidSetting,    // no usable base address
    ConnectionFailed,  // no connection could be made (service down, wrong host)
    TimedOut,          // connect or total time limit passed
    TransferBroken,    // the connection broke off while the reply was arriving
    Stopped,           // the caller's stop request ended the download
    NotHttp,           // whatever answered at that address does not speak HTTP (or not properly)
    HttpError,         // the service answered with a status other than 2xx
    MalformedXml,      // the reply is not a well-formed XML document
    MissingAttribute,  // a day lacks one of d, o, c, h, l, v
};

// The outcome of one load, returned by value so that no stale error can be read later.
struct [[nodiscard]] LoadResult {
    LoadStatus status = LoadStatus::Ok;
    std::string message;  // for the user, in Chinese; empty when ok

    bool ok() const noexcept { return status == LoadStatus::Ok; }
    explicit operator bool() const noexcept { return ok(); }

    static LoadResult Success() { return {}; }
    static LoadResult Failure(LoadStatus status, std::string message) { return {status, std::move(message)}; }
};

}  // namespace korvane::marketdata
