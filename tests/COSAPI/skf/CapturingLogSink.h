/*
 * A log sink linked in place of the library's syslog logger: it keeps every
 * line, formatted, and every data dump as lower-case hex, for tests that look
 * at what the library logs.
 */
#ifndef KO_TESTS_SKF_CAPTURINGLOGSINK_H
#define KO_TESTS_SKF_CAPTURINGLOGSINK_H

#include <string>
#include <vector>

std::vector<std::string> CapturedLogLines();
void ClearCapturedLog();

#endif
