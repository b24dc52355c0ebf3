// 5000: the agent's greeting, sent once right after it has started. The
// application takes the home and root folders (client paths) and the system
// version from it.
#pragma once

#include <string>

#include "protocol/TAMessageFields.h"

class SC_TAMO_HELLO_MSG : public TADeclaredMessage<SC_TAMO_HELLO_MSG> {
public:
    static constexpr std::int16_t kType = 5000;
    // The version the agent announces on Linux, with the version digits
    // packed in nibbles as the application reads them (10.5.8): every
    // feature the application gates on a version is on.
    static constexpr std::int32_t kSystemVersion = 0x1058;

    const std::string& pathToHome() const { return pathToHome_; }
    void setPathToHome(std::string path) { pathToHome_ = std::move(path); }
    const std::string& pathToRoot() const { return pathToRoot_; }
    void setPathToRoot(std::string path) { pathToRoot_ = std::move(path); }
    std::int32_t macOSXVersion() const { return macOSXVersion_; }
    void setMacOSXVersion(std::int32_t version) { macOSXVersion_ = version; }

    // Gathers the values itself, as the agent announces them: the home
    // folder and "/" in client form and the system version, written as the
    // fields below. Empty (which the application refuses) when the volumes
    // folder has no root entry, since then no local path can be named to
    // the client.
    Bytes serialize() const override;

    static constexpr auto fields() {
        return std::tuple{field<TAField::Path>(&SC_TAMO_HELLO_MSG::pathToHome_, "pathToHome"),
                          field<TAField::Path>(&SC_TAMO_HELLO_MSG::pathToRoot_, "pathToRoot"),
                          field<TAField::SInt32>(&SC_TAMO_HELLO_MSG::macOSXVersion_, "macOSXVersion")};
    }

private:
    std::string pathToHome_;
    std::string pathToRoot_;
    std::int32_t macOSXVersion_ = 0;
};
