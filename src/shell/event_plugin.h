#pragma once
// The built-in "event" plug-in that the page-side API itself uses:
//   listen {event}                 -> listener id (the page then receives that event)
//   unlisten {event, eventId}      -> null
//   emit {event, payload}          -> null; to the listeners of every window
//   emit_to {target, event, payload} -> null; to the listeners of the window labelled target

#include "shell/plugin.h"

namespace zelvio::shell {

Plugin event_plugin();

}  // namespace zelvio::shell
