/*
 * Builds the pump over a new task list and sends messages through that list, each with a
 * multiplexer of its own.
 */
#include "TamoTool/TAServerConnection.h"

#include "TamoTool/TAServerTaskHost.h"
#include "protocol/SC_TAMO_HELLO_MSG.h"
#include "protocol/TAMessageMultiplexer.h"

TAServerConnection::TAServerConnection(int inFd, int outFd)
    : pump_(TABaseTaskList::initWithDefaultServerRange(std::make_shared<TAServerTaskHost>()), inFd, outFd) {
    // Must follow the pump's construction, since sendMessage takes the task list from it.
    sendMessage(SC_TAMO_HELLO_MSG());
}

void TAServerConnection::sendMessage(const TAMessage& message) {
    auto multiplexer = std::make_shared<TAMessageMultiplexer>();
    multiplexer->setTaskList(taskList());
    multiplexer->sendMessage(message);
}
