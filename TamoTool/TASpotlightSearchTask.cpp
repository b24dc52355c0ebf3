/*
 * Answers a search request by walking the file system on a worker thread and sending hits back in
 * batches. The start message is checked and turned into a predicate and local scopes before the
 * thread starts, so a bad request fails at once. The walk then calls sendResults for each batch
 * and finishes with an end message. The threads share cancelled_, which abort() sets and the walk
 * reads through its options.
 */
#include "TamoTool/TASpotlightSearchTask.h"

#include <exception>
#include <thread>

#include "TamoTool/TAFileItemReader.h"
#include "tasks/TAPathTranslator.h"
#include "foundation/QSUTF8.h"
#include "foundation/VarendalLogger.h"
#include "platform-services/search/SearchWalk.h"
#include "protocol/TAFileItem.h"
#include "protocol/TASearchMessages.h"
#include "protocol/TAServerFileManager.h"

void TASpotlightSearchTask::messageReceived(const std::shared_ptr<TAMessage>& message) {
    if (auto start = std::dynamic_pointer_cast<CS_SPOTLIGHT_SEARCH_START_MSG>(message)) {
        try {
            const auto& predicates = start->predicates();
            if (predicates.empty()) throw std::invalid_argument("no predicate");
            // A single predicate is used as it is; two or more must all match. The exclusions are
            // then joined with "and" around the result, so no predicate from the client can bring
            // an excluded type back.
            auto user = predicates.size() == 1 ? predicates.front()
                                               : TAPredicate::andPredicateWithSubpredicates(predicates);
            auto query = TAPredicate::andPredicateWithSubpredicates(
                {user, TAPredicate::predicateWithFormat(kExclusionPredicate)});
            std::vector<std::string> scopes;
            for (const auto& scope : start->searchScopes()) {
                if (!scope.starts_with("/")) {
                    scopes.push_back(scope);  // a named scope of the platform
                    continue;
                }
                // The walk does not follow links; a scope is searched where
                // it leads (a volume is a link in the volumes folder).
                auto local = TAServerFileManager::fullyResolveClientPath(scope);
                if (!local) throw std::invalid_argument("bad search scope " + scope);
                scopes.push_back(local->str());
            }
            // Query and scopes are moved into the thread, which outlives this call and the start
            // message. The lambda also holds a bare this, so the task must stay alive while the
            // walk runs.
            startWorkerThread("search", [this, query = std::move(query), scopes = std::move(scopes)]() mutable {
                subthreadRunQuery(std::move(query), std::move(scopes));
            });
        } catch (const std::exception& e) {
            failWithString("An error occurred processing the search command: %@", std::string(e.what()));
        }
        return;
    }
    if (message->isCancelMessage()) {
        abort();
        return;
    }
    VLOG_DEBUG("bogus message %@ got to %@", message->description(), description());
}

void TASpotlightSearchTask::abort() {
    // The flag goes up before the base class cancels the task, so the walk can already see it
    // while the task is being ended.
    cancelled_.store(true);
    TATask::abort();
}

void TASpotlightSearchTask::sendResults(const std::vector<std::string>& paths) {
    VLOG_DEBUG("handleQueryProgressNotification");
    SC_SPOTLIGHT_SEARCH_RESULTS_MSG results;
    results.setSearchId(searchId_);
    std::vector<std::shared_ptr<TAFileItem>> items;
    std::vector<std::string> clientPaths;
    for (const auto& path : paths) {
        auto clientPath = host()->pathTranslator().translateLocalPath(path);
        if (!clientPath) {
            VLOG_DEBUG("WARNING! no parent path available for item: %@", path);
            // Leaving before either list grows keeps them aligned: three paths with an unnameable
            // second one give two items and two client paths.
            continue;
        }
        // The two lists stay parallel. A hit is shown, not opened by this
        // name: one that is not UTF-8 goes with replacement characters
        // rather than cost the whole batch.
        auto item = TAFileItemReader::readPath(path);
        if (item && !isValidUTF8(item->fileName())) item->setFileName(lenientUTF8(item->fileName()));
        items.push_back(std::move(item));
        clientPaths.push_back(lenientUTF8(*clientPath));
    }
    results.setFileItems(std::move(items));
    results.setParentPaths(std::move(clientPaths));
    sendMessage(results);
}

// Runs on the worker thread; searchTree returns only when the walk is over, so the callback may
// use the local count by reference. That count covers every hit reported, including those
// sendResults skips or that arrive after a cancel.
void TASpotlightSearchTask::subthreadRunQuery(TAPredicate::Ptr predicate, std::vector<std::string> scopes) {
    std::size_t found = 0;
    tamo::search::SearchOptions options;
    options.cancelled = &cancelled_;
    const auto result = tamo::search::searchTree(
        *predicate, scopes,
        [&](std::vector<std::string>& paths) {
            found += paths.size();
            if (running()) sendResults(paths);
        },
        options);
    VLOG_DEBUG("NSMetadataQuery subthread exiting. Result count: %d", found);
    if (!running()) return;  // cancelled: no end message
    // A walk that ends early is only logged. The end message and complete() still follow, so the
    // client keeps the hits it has and stops waiting.
    if (!result) VLOG_DEBUG("Search ended early: %@", result.message);
    VLOG_DEBUG("handleQueryFinishNotification with result count %d", found);
    SC_SPOTLIGHT_SEARCH_RESULTS_MSG end;
    end.setSearchId(searchId_);
    end.setSearchEnded(true);
    end.setPriority(-1);
    sendMessage(end);
    complete();
}
