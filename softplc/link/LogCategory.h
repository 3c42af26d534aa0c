#pragma once

#include <QLoggingCategory>

// The client side of the engine link; no token or value is ever logged.
Q_DECLARE_LOGGING_CATEGORY(lcLink)
