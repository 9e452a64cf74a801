#pragma once

class QCoreApplication;

// What the simulator sets up with the operating system before it serves. The build takes
// ProcessSetup_windows.cpp on Windows and ProcessSetup_posix.cpp elsewhere.
namespace plcsim {

// SIGINT/SIGTERM end the event loop so everything is torn down normally and the exit status is 0.
// The handler itself only does what is async-signal-safe.
bool watchSignals(QCoreApplication &app);

// Each client holds a descriptor: raise the soft limit when --max-clients needs more than it
// allows, and say so at once when even the hard limit is too low.
bool reserveDescriptors(int clients);

} // namespace plcsim
