// The agent's icon request (1220 answered by 1221): PNG images, at the
// size asked, of the custom icons named by handles the agent handed out in
// listing records. Only handles found in the agent's table are looked at;
// a size outside 1 to 1024 draws nothing. An icon whose PNG is too large
// for the reply is drawn smaller until it fits; icons that cannot be drawn
// are left out, and every request is answered, with none if need be.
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
