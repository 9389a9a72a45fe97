/*
 * Records gather in a JSON array under one mutex until a batch is taken, encoded and posted. The
 * batch is taken either by the worker through DoWork or by the calling thread through UploadNow.
 * The common parameter string is built on first need and cached until an extension parameter
 * changes, so it must be read and cleared under the same mutex as the queue. The worker is started
 * and told to exit while that mutex is held, which keeps the two decisions from crossing.
 */
#include "KVFrameWorkStat.h"

#include <openssl/crypto.h>

#include <ctime>

#include "KVJsonReader.h"
#include "KVJsonWriter.h"
#include "KVProductSettings.h"
#include "KVSecretDownload.h"

namespace TQ {
namespace {

// The low 32 bits of the current time in seconds, as a signed number.
std::int32_t LocalTime32() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
}

}  // namespace

KVFrameWorkStat& KVFrameWorkStat::GetInstance() {
    static KVFrameWorkStat instance;
    return instance;
}

KVFrameWorkStat::KVFrameWorkStat()
    : KVFrameWorkStat(ProductSettings::ProductKey(), KVMachineFacts::Local()) {}

KVFrameWorkStat::KVFrameWorkStat(std::string product_key, std::unique_ptr<KVMachineFacts> facts)
    : KVTaskList(1, "rrz-stat"), params_(std::move(product_key), std::move(facts)) {
    // Registers libcrypto's exit-time clean-up before this object's destructor, so that a worker
    // still encoding while the singleton is destroyed never meets a cleaned-up library.
    OPENSSL_init_crypto(0, nullptr);
    ext_params_["client_type"] = "1";
    ext_params_["request_type"] = "1";
}

KVFrameWorkStat::~KVFrameWorkStat() {
    // Members such as the mutex and the queue are destroyed before the base class, so the worker
    // that uses them is closed here first.
    CloseTaskThread(kInfinite);
}

std::string KVFrameWorkStat::GetCommonParams() {
    KVMutexLock guard(lock_);
    if (common_params_.empty())
        BuildCommonParams();
    return common_params_;
}

void KVFrameWorkStat::BuildCommonParams() {
    common_params_ = params_.Build(ext_params_);
}

void KVFrameWorkStat::AddExtParam(const std::string& key, const std::string& value) {
    KVMutexLock guard(lock_);
    // Build lets extension values replace common ones, so this check is what keeps the common
    // parameters from being overridden.
    if (KVCommonParams::IsCommonKey(key))
        return;
    ext_params_[key] = value;
    // The next GetCommonParams or AddRequest rebuilds the string; records already queued keep the
    // parameters they were given.
    common_params_.clear();
}

std::string KVFrameWorkStat::GetOrCreateUuid() {
    KVMutexLock guard(lock_);
    return params_.GetOrCreateUuid();
}

std::string KVFrameWorkStat::ReadInstallTime() {
    KVMutexLock guard(lock_);
    return params_.ReadInstallTime();
}

std::string KVFrameWorkStat::ReadSubChannel() {
    KVMutexLock guard(lock_);
    return params_.ReadSubChannel();
}

void KVFrameWorkStat::AddRequest(const std::string& path, const std::string& query,
                                 const std::string& post) {
    KVMutexLock guard(lock_);
    if (common_params_.empty())
        BuildCommonParams();
    std::string params = common_params_;
    if (!query.empty()) {
        // The query may bring its own separator: "a=1" and "&a=1" both end up as "&a=1" after the
        // common parameters.
        if (query[0] != '&')
            params += '&';
        params += query;
    }
    KVJsonValue record;
    record.Set("url", KVJsonValue(path));
    record.Set("localtime", KVJsonValue(LocalTime32()));
    record.Set("params", KVJsonValue(params));
    if (!post.empty()) {
        KVJsonValue body;
        // A body that does not parse is still recorded (as null): the record itself matters.
        KVJsonReader::Parse(post, body);
        record.Set("post", std::move(body));
    }
    pending_.Append(std::move(record));
    ++pending_count_;
    // The fifth record starts the worker, and later ones ask again until TakeBatch resets the
    // count.
    if (pending_count_ >= kBatchTrigger && !pending_.IsEmpty())
        StartWorkerLocked();
}

// Both callers hold the mutex, so this cannot fall between the empty-queue check and the exit
// request in DoWork.
void KVFrameWorkStat::StartWorkerLocked() {
    OpenTaskThread();
    AddOneWork();
}

bool KVFrameWorkStat::TakeBatch(std::string& text) {
    KVMutexLock guard(lock_);
    if (pending_.IsEmpty())
        return false;
    std::string json = KVJsonWriter::Write(pending_);
    // Emptying the queue under the same lock as the serialization puts a record into one batch
    // only, even when the worker and UploadNow both come here.
    pending_.Clear();
    pending_count_ = 0;
    guard.Detach();
    // Text this short, such as an empty array, cannot hold a record, as each one carries at least
    // three named fields.
    if (json.size() <= 3)
        return false;
    return KVSecretDownload::EncodeData(KVKeyTypes::kStat, json, text);
}

std::string KVFrameWorkStat::UploadUrl() {
    std::string server = ProductSettings::StatServer();
    // Trailing slashes are dropped because the path appended below begins with one.
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    return server + "/box.stat?soft=" + KVCommonParams::kSoftVersion +
           "&localtime=" + std::to_string(LocalTime32());
}

bool KVFrameWorkStat::SendBatch(const std::string& text) {
    // Built once, so the attempts all carry the same time. The queue is already empty by now, and
    // a batch that fails every attempt is not put back.
    const std::string url = UploadUrl();
    for (int attempt = 0; attempt < kUploadAttempts; ++attempt) {
        std::string response;
        std::size_t response_size = 0;
        if (KVSecretDownload::DownloadToBuffer(KVKeyTypes::kStat, url, text, response,
                                               response_size, kMaxResponseSize)) {
            return true;
        }
    }
    return false;
}

void KVFrameWorkStat::DoWork() {
    std::string text;
    if (TakeBatch(text))
        SendBatch(text);
    // Decided under the lock, so a record queued meanwhile reopens the worker with new work.
    KVMutexLock guard(lock_);
    if (pending_.IsEmpty())
        ExitTaskThread();
}

void KVFrameWorkStat::UploadInBackground() {
    KVMutexLock guard(lock_);
    if (!pending_.IsEmpty())
        StartWorkerLocked();
}

bool KVFrameWorkStat::UploadNow() {
    std::string text;
    // With nothing to take, the short circuit skips the network altogether.
    return TakeBatch(text) && SendBatch(text);
}

void KVFrameWorkStat::FlushAtExit() {
    UploadNow();
    CloseTaskThread(kInfinite);
}

}  // namespace TQ
