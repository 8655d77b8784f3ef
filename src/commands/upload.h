#pragma once

// Sends a recording to a server as a multipart POST, by running curl.

#include <string>

#include "lib/result.h"

namespace zelvio {

// POSTs the file `file_path` as the form part "file" to `server_url` and answers
// "上传成功: {}" with the server's answer body when the HTTP status is below 400.
// Errors: "文件不存在: {}" (the path as sent; curl is not started), "curl 执行失败: {}" (curl
// could not be started), "上传失败: HTTP {status}: {body}" (the server refused; the body
// shortened for an alert, ": {body}" left out when it is empty), "上传失败: {}" (any other
// failure of curl; its standard error, as a rule empty). Only http and https URLs are used.
// User names, passwords and queries of the URL reach neither the log nor curl's command line.
// Blocks until curl ends.
Result<std::string> upload_recording(std::string file_path, std::string server_url);

}  // namespace zelvio
