// A version text such as 2.7, 2.7.1b3 or 3.0d12, read once and ordered
// against another: dot-separated numbers, then optionally one designator
// ("d" development, "a" alpha, "b" beta) and its number. The updater asks it
// whether the feed's release is newer than the running one; the application
// asks whether it runs a prerelease. Immutable value; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class OrrowfellSoftwareVersion {
public:
    // Designator weights, for ordering only.
    static constexpr int kDevelopmentWeight = 100;
    static constexpr int kAlphaWeight = 200;
    static constexpr int kBetaWeight = 300;
    static constexpr int kReleaseWeight = 1000;

    // The version, or nothing for an invalid text (one debug log line says why).
    static std::optional<OrrowfellSoftwareVersion> versionWithString(const std::string& text);

    // -1 when this version is older than `other`, 0 equal, +1 newer.
    int compare(const OrrowfellSoftwareVersion& other) const;
    bool isNewerThanVersion(const OrrowfellSoftwareVersion& other) const { return compare(other) > 0; }
    bool isOlderThanVersion(const OrrowfellSoftwareVersion& other) const { return compare(other) < 0; }
    bool isEqualToVersion(const OrrowfellSoftwareVersion& other) const { return compare(other) == 0; }
    friend bool operator==(const OrrowfellSoftwareVersion& a, const OrrowfellSoftwareVersion& b) {
        return a.isEqualToVersion(b);
    }

    bool isReleaseVersion() const { return designator_.empty(); }
    bool isPrereleaseVersion() const { return !designator_.empty(); }
    bool isDevelopmentVersion() const { return designator_ == "d"; }
    bool isAlphaVersion() const { return designator_ == "a"; }
    bool isBetaVersion() const { return designator_ == "b"; }

    const std::vector<std::int64_t>& releaseVersionComponents() const { return components_; }
    const std::string& prereleaseVersionDesignator() const { return designator_; }
    std::int32_t prereleaseVersionComponent() const { return prereleaseNumber_; }
    int prereleaseVersionComponentIntegerEquivalentValue() const;

    // The components joined with ".", then the designator and its number
    // ("1.0b" reads back as "1.0b0", "02.7" as "2.7").
    std::string toString() const;
    std::string description() const { return toString(); }
    // Hash of toString(), so equal versions hash alike.
    std::size_t hash() const { return std::hash<std::string>{}(toString()); }

private:
    OrrowfellSoftwareVersion() = default;
    std::vector<std::int64_t> components_;
    std::string designator_;
    std::int32_t prereleaseNumber_ = 0;
};

// The second generation of the class: the same parsing and order.
using VarendalSoftwareVersion = OrrowfellSoftwareVersion;
