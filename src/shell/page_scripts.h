#pragma once
// Scripts the shell puts into every page before the page's own scripts run: Qt's
// qwebchannel.js (read from Qt's own resource at run time) and the page-side end of the bridge,
// which defines window.__ZELVIO_INTERNALS__:
//   label                    this window's label
//   invoke(cmd, args)        Promise of the answer (args: object, or bytes for a raw payload)
//   addListener(event, fn)   fn({event, payload}) for host events; returns a remover
// web/src/shell/core.js is the API the components use on top of it.

#include <QString>

#include "lib/result.h"

namespace zelvio::shell {

Result<QString> qwebchannel_script();
QString bridge_script(const QString& window_label);

}  // namespace zelvio::shell
