#pragma once
// Reports of conditions that should never occur. Each writes the report and
// a stack trace to the process log and asks in an error box whether to quit;
// Yes ends the process at once (exit code 255), No returns to the caller.

// A failed internal check: the condition's source text, file and line.
void AssertFailed(const char* condition, const char* file, long line);

// An operation that the instrument cannot perform.
void ReportFatalError(const char* message, const char* file, int line);

#define VIREON_ASSERT(condition) ((condition) ? (void)0 : AssertFailed(#condition, __FILE__, __LINE__))
