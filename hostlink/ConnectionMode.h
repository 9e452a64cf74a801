#pragma once

// How reads use TCP connections. The PLC holds one connection per viewer at most in every mode.
enum class ConnectionMode {
    PerRead, // a fresh connection for each read, left open until the next read's connect
    Close,   // a fresh connection for each read, closed as soon as its exchange ends
    Keep,    // one connection serves every read; a read that finds it gone connects first
};
