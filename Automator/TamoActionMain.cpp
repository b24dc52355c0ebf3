/*
 * Runs one action from a parameters file and the paths on the command line. The property list is
 * read and checked first; then the Qt application object is made, the action is built, its
 * conflict answer is reset, and it is run once. The run's result goes to standard output, its
 * error to standard error, and the exit code tells a bad call from a failed run.
 */
#include "Automator/TamoActionMain.h"

#include <QtCore/QCoreApplication>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "Automator/TamoActionBus.h"
#include "Automator/TamoDownloadAction.h"
#include "Automator/TamoUploadAction.h"
#include "foundation/QSPropertyListSerialization.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::optional<PlistDictionary> readParameters(const char* path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot be read";
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep C++ from reading this line as a
    // function declaration.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = readPropertyList(data, &why);
    if (!value) return std::nullopt;
    if (!value->isDictionary()) {
        why = "is no dictionary";
        return std::nullopt;
    }
    return *value->asDictionary();
}

// Entries that are not strings print nothing.
void printResult(const PlistValue& result) {
    if (const auto* path = result.asString()) std::printf("%s\n", path->c_str());
    if (const auto* array = result.asArray())
        for (const auto& entry : *array)
            if (const auto* path = entry.asString()) std::printf("%s\n", path->c_str());
}

}  // namespace

int runTamoActionProgram(TamoActionKind kind, int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PARAMETERS.plist %s\n", argv[0],
                     kind == TamoActionKind::download ? "[LOCAL-FOLDER]" : "PATH...");
        return kExitUsage;
    }
    std::string why;
    const auto parameters = readParameters(argv[1], why);
    if (!parameters) {
        std::fprintf(stderr, "%s: the parameters file %s %s\n", argv[0], argv[1], why.c_str());
        return kExitUsage;
    }
    // The bus connection of QtDBus belongs to an application object.
    QCoreApplication application(argc, argv);

    std::unique_ptr<TamoBaseAction> action;
    // One file serves as both parameters and saved definition, so the same dictionary is passed
    // twice.
    if (kind == TamoActionKind::download)
        action = std::make_unique<TamoDownloadAction>(*parameters, *parameters, openShortcutThroughApplication);
    else
        action = std::make_unique<TamoUploadAction>(*parameters, openShortcutThroughApplication);
    action->awakeFromBundle();

    // The input is an array even for one path. A download without a folder thus passes an empty
    // array, which selects the application's download folder; an upload without paths ends with
    // error -50.
    PlistArray input;
    for (int i = 2; i < argc; ++i) input.emplace_back(std::string(argv[i]));
    PlistDictionary error;
    const auto result = action->runWithInput(PlistValue(std::move(input)), error);
    if (!result) {
        const auto* message = error[TamoActionErrorMessageKey].asString();
        std::fprintf(stderr, "%lld %s\n", static_cast<long long>(error[TamoActionErrorNumberKey].longLongValue()),
                     message ? message->c_str() : "");
        return kExitFailed;
    }
    printResult(*result);
    return 0;
}
