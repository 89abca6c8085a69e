#include "appsettings.h"

AppSettings::AppSettings() = default;

AppSettings::~AppSettings() = default;

AppSettings& appSettings() {
    static AppSettings settings;
    return settings;
}
