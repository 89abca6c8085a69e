#pragma once
// Reads the sample configuration tree the way the controller configuration
// reader does: the key is found as text after its section tag and before the
// next "[", its values follow the "=" up to the line end.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace boardsim::test {

inline std::string sampleFile(const std::string& name) {
    std::ifstream in(std::string(SAMPLE_CONFIG_DIR) + "/NAND Store/MCU/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<double> values(const std::string& text, const std::string& tag, const std::string& key) {
    std::vector<double> out;
    auto t = text.find(tag);
    if (t == std::string::npos) {
        return out;
    }
    std::size_t from = t + tag.size();
    auto next = text.find('[', from);
    auto k = text.find(key, from);
    if (k == std::string::npos || (next != std::string::npos && k > next)) {
        return out;
    }
    auto eq = text.find('=', k);
    auto end = text.find_first_of("\r\n", eq);
    std::string list = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    std::istringstream in(list);
    for (std::string v; std::getline(in, v, ',');) {
        out.push_back(std::stod(v));
    }
    return out;
}

struct SampleConfig {
    std::string mcu = sampleFile("MCUConfiguration.ini");
    std::string lum = sampleFile("LumAPIConfiguration.ini");
    double sm(const char* key, unsigned motor) const { return values(mcu, "[StepperMotor]", key).at(motor); }
    double lumSm(const char* key, unsigned motor) const {
        return values(lum, "[StepperMotors]", key).at(motor);
    }
};

} // namespace boardsim::test
