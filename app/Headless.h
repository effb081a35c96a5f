#pragma once

// Records every camera without any window, as a service would: the same
// engine and rules as the window's /auto start. SIGINT and SIGTERM finish
// every recording and exit 0; SIGUSR1 takes a snapshot of every camera;
// SIGHUP reads the settings again and starts a new session.
int RunHeadless(int argc, char** argv);
