// User defaults of one test only: a domain of its own in a temporary folder
// becomes the standard defaults while the object lives (until another test
// configures its own).
#pragma once

#include "foundation/QSUserDefaults.h"
#include "testing/ProcessRunner.h"
#include "testing/TempDir.h"

namespace tamo::testing {

class TestDefaults {
public:
    TestDefaults() {
        QSUserDefaults::configureStandardUserDefaults("com.varendal-works.tamo.test-" + randomToken(8), folder_.path());
    }

    QSUserDefaults& defaults() const { return QSUserDefaults::standardUserDefaults(); }

private:
    TempDir folder_;
};

}  // namespace tamo::testing
