#include "foundation/QSWorkerThread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/QSException.h"

namespace {

TEST(QSWorkerThread, AnExceptionEndsTheThreadAndReachesTheFailureHandler) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* text;  // nullptr: the body returns
    };
    const Case cases[] = {
        {"returns", [] {}, nullptr},
        {"standard", [] { throw std::length_error("too long for the wire"); }, "too long for the wire"},
        {"ours, without where", [] { throw TAInternalInconsistencyException("bad state", TASourceLocation{"x.cpp", 3}); }, "bad state"},
        {"anything", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        std::string seen = "(none)";
        auto thread = QSWorkerThread::start("test", c.body, [&](const std::string& text) { seen = text; });
        thread.join();
        EXPECT_EQ(seen, c.text ? c.text : "(none)") << c.name;
    }
    // A handler that raises in turn still leaves the process standing.
    QSWorkerThread::start("test", [] { throw std::runtime_error("first"); },
                          [](const std::string&) { throw std::runtime_error("second"); })
        .join();
    EXPECT_FALSE(QSWorkerThread::runGuarded("test", [] { throw std::runtime_error("x"); }, {}));
    EXPECT_TRUE(QSWorkerThread::runGuarded("test", [] {}, {}));
}

}  // namespace
