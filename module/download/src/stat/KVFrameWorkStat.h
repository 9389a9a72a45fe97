// The process-wide statistics reporter: queues records (a server path, a query and an optional
// JSON body), prefixes each query with the common parameters, and uploads the batch encoded to
// the statistics server, on its worker thread or on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KVCommonParams.h"
#include "KVJsonValue.h"
#include "KVMachineFacts.h"
#include "KVMutex.h"
#include "KVTaskList.h"

namespace TQ {

class KVFrameWorkStat : public KVTaskList {
public:
    static constexpr int kUploadAttempts = 3;
    static constexpr std::size_t kMaxResponseSize = 4194304;
    // Records queued since the last batch that start a background upload on their own.
    static constexpr int kBatchTrigger = 5;

    // Created on first use (on the main thread), destroyed at process exit.
    static KVFrameWorkStat& GetInstance();

    // Reads this machine; the product key comes from the product settings.
    KVFrameWorkStat();
    KVFrameWorkStat(std::string product_key, std::unique_ptr<KVMachineFacts> facts);
    ~KVFrameWorkStat() override;

    std::string GetCommonParams();
    // Adds or replaces an extension parameter; the keys of the common parameters are refused.
    void AddExtParam(const std::string& key, const std::string& value);
    std::string GetOrCreateUuid();
    std::string ReadInstallTime();
    std::string ReadSubChannel();

    void AddRequest(const std::string& path, const std::string& query, const std::string& post);
    // Serializes and empties the queue; the encoded batch goes to `text`. False when there was
    // nothing to send or it could not be encoded (the batch is gone either way).
    bool TakeBatch(std::string& text);
    // Up to kUploadAttempts POSTs; false when all of them failed.
    bool SendBatch(const std::string& text);

    // Hands everything queued to the worker thread.
    void UploadInBackground();
    // Sends everything queued on the calling thread; false when nothing was sent.
    bool UploadNow();
    // Process end: a last upload on the calling thread, then the worker is closed for good.
    void FlushAtExit();

    // The upload endpoint with the current time.
    static std::string UploadUrl();

protected:
    void DoWork() override;

private:
    void BuildCommonParams();
    void StartWorkerLocked();

    KVMutex lock_;
    KVJsonValue pending_;
    std::string common_params_;
    int pending_count_ = 0;
    KVCommonParams::Params ext_params_;
    KVCommonParams params_;
};

}  // namespace TQ
