#pragma once
// Start-up calls this once log channel 0 exists: every failed contract check of
// the process code and every text of the framework's error sink is written to
// that channel as an error entry. detachFailureLog() undoes it.

void attachFailureLog();
void detachFailureLog();
