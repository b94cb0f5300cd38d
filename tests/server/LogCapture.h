#pragma once

#include <string>
#include <vector>

// Keeps the message of every line logged from the first call of captureLog() on, beside the
// usual output on standard error. The capturing logger stays for the rest of the process:
// server threads may still log after a test has ended.
void captureLog();

// The messages logged since captureLog() was first called, in order.
std::vector<std::string> loggedLines();
