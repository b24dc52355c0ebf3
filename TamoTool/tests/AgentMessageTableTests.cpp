// The agent's type map: every row makes the class it names, and the table
// is the agent's whole vocabulary of incoming messages.
#include <gtest/gtest.h>

#include "TamoTool/TAServerMessageFactory.h"
#include "protocol/tests/ProtocolTestSupport.h"

namespace {

TEST(AgentMessageTable, EveryRowMakesItsClass) {
    EXPECT_EQ(tamo::protocol_test::checkedRowTypes(TAServerMessageFactory::shared()),
              (std::vector<std::int16_t>{300, 301, 303, 305, 306, 1200, 1220, 1346, 1360, 1361, 1362, 1380, 1385, 1386,
                                         1390, 1400, 1420, 1455, 1460, 2005, 2008, 5000, 5100}));
    // What a stream may gather (the table of every class) is what the agent's decoder accepts.
    for (const auto& row : TAServerMessageFactory::messageTable())
        EXPECT_EQ(TAMessageFactory::allClasses().classForType(row.type).name, row.name);
    // Replies the agent only sends, and the streams its tasks take chunk by chunk.
    for (std::int16_t type : {100, 302, 1210, 1381, 1430, 1470, 2006, 5110})
        EXPECT_EQ(TAServerMessageFactory::classForType(type).name, "TAUnknownMessage") << type;
}

}  // namespace
