// Asks the server's assistant to explain a word, a selection or a sentence, and reads the answer
// as a stream of events while it is written.
#pragma once

#include "models/explain_records.h"
#include "services/api/api_exception.h"
#include "services/api/cancel_token.h"

#include <exception>
#include <functional>
#include <memory>

class ApiClient;

// One explanation exchange. Nothing is sent until listen(); then events arrive in order on the UI
// thread and exactly one done call ends the stream: with no failure, with an ApiException, or with
// a RequestCancelledException when the caller cancelled (see isCancellation()).
class ExplainStream : public std::enable_shared_from_this<ExplainStream>
{
public:
    using EventHandler = std::function<void(const ExplainEventPtr &)>;
    using DoneHandler = std::function<void(std::exception_ptr failure)>;

    ExplainStream(std::shared_ptr<ApiClient> client, ExplainRequest request,
                  std::shared_ptr<CancelToken> cancelToken);
    ~ExplainStream();

    // Once only; later calls are ignored.
    void listen(EventHandler onEvent, DoneHandler onDone);
    // Stops the reader and aborts the exchange; the stream ends as cancelled.
    void cancel();
    bool isDone() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class PodcastExplainApi
{
public:
    explicit PodcastExplainApi(std::shared_ptr<ApiClient> client);

    std::shared_ptr<ExplainStream> explain(const ExplainRequest &request,
                                           std::shared_ptr<CancelToken> cancelToken = {});

    // A failed exchange as ApiException, reading the streamed error body itself.
    static ApiException normalize(const ApiClient &client, std::exception_ptr failure);

private:
    std::shared_ptr<ApiClient> m_client;
};
