// The agent's icon request (1220 answered by 1221): PNG images, at the
// size asked, of the custom icons named by handles the agent handed out in
// listing records. Only handles found in the agent's table are looked at;
// a size outside 1 to 1024 draws nothing. Icons that cannot be drawn are
// left out, and a reply with none is not sent.
#pragma once

#include <memory>

#include "tasks/TATask.h"

class CS_REQUEST_ICON_LIST_MSG;

class TAIconListTask : public TATask {
public:
    void messageReceived(const std::shared_ptr<TAMessage>& message) override;

private:
    void subthreadPerformGetIcons(const std::shared_ptr<CS_REQUEST_ICON_LIST_MSG>& request);
};
