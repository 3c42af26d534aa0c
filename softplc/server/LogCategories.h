#pragma once

#include <QLoggingCategory>

// Tokens, keys and values never appear in these logs: only who connected,
// what was refused and why.
Q_DECLARE_LOGGING_CATEGORY(lcDaemon)
Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcTls)
