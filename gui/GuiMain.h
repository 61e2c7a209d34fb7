#pragma once
// Starts the application object and the main window; returns the exit code.
int RunGui(int argc, char* argv[]);
