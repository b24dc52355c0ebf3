// The agent's metadata search (2005 answered by 2006 messages): the search
// walk evaluates the predicate tree over everything below the scopes on a
// thread of the request's own and sends the matching items in batches as
// they are found. Whatever was found since the last batch goes before the
// end message (searchEnded, priority -1, so it leaves after every queued
// batch). A cancel request (300) stops the walk; a search-cancel message
// (2008) is only logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform-services/search/TAPredicate.h"
#include "tasks/TATask.h"

class TASpotlightSearchTask : public TATask {
public:
    // Mail messages, contact cards and calendar bookmarks and to-dos never
    // appear in a result.
    static constexpr const char* kExclusionPredicate =
        "(kMDItemContentType != 'com.apple.mail.emlx') && (kMDItemContentType != 'public.vcard') && "
        "(kMDItemContentType != 'com.apple.ical.bookmark' ) && (kMDItemContentType != 'com.apple.ical.bookmark.todo' )";

    void messageReceived(const std::shared_ptr<TAMessage>& message) override;
    // Stops the walk, then cancels the task.
    void abort() override;

    std::uint32_t searchId() const { return searchId_; }

private:
    void subthreadRunQuery(TAPredicate::Ptr predicate, std::vector<std::string> scopes);
    // One result message for the paths found since the last.
    void sendResults(const std::vector<std::string>& paths);

    const std::uint32_t searchId_ = 0;  // nothing in the agent sets it
    std::atomic<bool> cancelled_{false};  // set by the reader thread
};
