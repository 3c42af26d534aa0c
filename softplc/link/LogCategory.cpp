/*
 * Defines the lcLink logging category under the name softplc.link.
 */
#include "softplc/link/LogCategory.h"

Q_LOGGING_CATEGORY(lcLink, "softplc.link")
