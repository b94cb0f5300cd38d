#pragma once

// Makes the logging facility (spdlog) write every statement of level info and above to the
// system log, so that its lines on standard error keep to the same bounds as the others.
void addConsoleLogger();
