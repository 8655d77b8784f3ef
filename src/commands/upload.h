#pragma once

// Sends a recording to a server as a multipart POST, by running curl.

#include <string>

#include "lib/result.h"

namespace zelvio {

// POSTs the file `file_path` as the form part "file" to `server_url` and answers
// "上传成功: {}" with the server's answer body, whatever its HTTP status.
// Errors: "文件不存在: {}" (the path as sent; curl is not started), "curl 执行失败: {}" (curl
// could not be started), "上传失败: {}" (curl's standard error, as a rule empty). Only http
// and https URLs are used. Blocks until curl ends.
Result<std::string> upload_recording(std::string file_path, std::string server_url);

}  // namespace zelvio
