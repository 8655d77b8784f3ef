#pragma once
// The host's start and end: logging, the shell with its plug-ins, shared states and handlers,
// the application context, and the event loop. Main thread only.

namespace zelvio {

namespace shell {
class App;
class WebWindow;
struct RunEvent;
struct WindowEvent;
}  // namespace shell

// Never returns: the process ends when the event loop ends (with the status of the exit
// request), or with status 101 after a fatal start-up error on standard error.
[[noreturn]] void run();

// A close request of the window `main` hides it instead; every other event goes on as usual.
void on_main_window_close(shell::WebWindow& window, shell::WindowEvent& event);

// Once the loop runs: SIGTERM and SIGHUP (a log-out, a shutdown) end the program as the tray
// menu's quit does, a running recording saved first. At the end of the event loop:
// "Kavrel退出", then the hotkeys are released.
void on_run_event(shell::App& app, const shell::RunEvent& event);

}  // namespace zelvio
