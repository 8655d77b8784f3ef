#pragma once

// Sends a recording to a server as a multipart POST, by running curl.

#include <string>

#include "lib/result.h"

namespace zelvio {

// POSTs the file `file_path` as the form part "file" to `server_url` and answers
// "上传成功: {}" with the server's answer body when the HTTP status is below 400.
// Errors: kNulPathError (a NUL byte in the path; nothing else is done), "文件不存在: {}" (the
// path as sent; curl is not started), "curl 执行失败: {}" (curl could not be started),
// "上传失败: HTTP {status}: {body}" (the server refused; the body shortened for an alert,
// ": {body}" left out when it is empty), "上传失败: {}" (any other failure of curl, with curl's
// reason: no connection within 30 s, or less than 1 byte a second for 60 s). Only http and
// https URLs are used. The URL reaches curl through a file only this user can read, never its
// command line, and the log shows its scheme, host and port only.
// Blocks until curl ends.
Result<std::string> upload_recording(std::string file_path, std::string server_url);

}  // namespace zelvio
