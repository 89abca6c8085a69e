/*
 * Defines the defaulted constructor and destructor of AppSettings out of line.
 */
#include "appsettings.h"

AppSettings::AppSettings() = default;

AppSettings::~AppSettings() = default;
