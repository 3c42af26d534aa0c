/*
 * Declares the daemon's three log categories: daemon, session and TLS.
 */
#include "softplc/server/LogCategories.h"

Q_LOGGING_CATEGORY(lcDaemon, "softplcd.daemon")
Q_LOGGING_CATEGORY(lcSession, "softplcd.session")
Q_LOGGING_CATEGORY(lcTls, "softplcd.tls")
