#pragma once
// HTTPS downloads for the updater, on Qt Network. Certificates are checked as usual against
// the system's authorities (plus, when given, extra ones); plain HTTP is refused, also when a
// redirect would lead there.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/result.h"

namespace zelvio {

// Bytes received so far and the total size when the server tells it.
using DownloadProgress = std::function<void(uint64_t downloaded, std::optional<uint64_t> total)>;

struct HttpsGetOptions {
    // Certificate authorities to trust besides the system's, PEM text; empty in the program.
    std::string extra_ca_pem;
    std::string accept;  // Accept header, empty for none
    DownloadProgress progress;
    // The largest body taken; a larger one fails the download. A declared Content-Length past
    // it ends the transfer before the body, and the bytes are counted as they arrive.
    uint64_t max_bytes = 0;
};

// Blocks the calling thread until the transfer ends; runs its own event loop, so call it from a
// worker thread while a QCoreApplication exists. Any answer but 2xx is an error, and so is a
// body of more than `options.max_bytes`.
Result<std::string> https_get(const std::string& url, const HttpsGetOptions& options);

}  // namespace zelvio
