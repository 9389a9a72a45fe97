// Writes the fuzz targets' seed inputs with the program's own encoders:
//   fuzz_make_corpus DIR      writes DIR/<target>/<name> for every target
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include "FuzzSupport.h"
#include "KVBase64.h"
#include "KVBlowFish.h"
#include "KVConnectSignature.h"
#include "KVControlClient.h"
#include "KVFileTime.h"
#include "KVProductSettings.h"
#include "KVRegFile.h"
#include "KVResumeFile.h"
#include "RuntimeInfo.h"
#include "SeedFile.h"
#include "ServiceFixture.h"
#include "TorrentMaker.h"
#include "kvdlservice.pb.h"

namespace pb = ORBIVEX_NAMESPACE;
namespace fs = std::filesystem;
using TQ::fuzz::kSessionPlaceholder;
using TQ::fuzz::kTaskPlaceholder;

namespace {

// Set by main() before the first Put(); while it is empty, the paths built from it would be
// relative to the working directory.
fs::path g_out;

// Truncates, so a second run replaces the earlier seeds, and two calls with the same target and
// name keep only the last bytes.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_out / target);
    std::ofstream out(g_out / target / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fetches what an encoder could only write to disk. A file that cannot be opened yields an empty
// string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Bencode(const lt::entry& e) {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

// These three types go out without a session; the others carry the placeholder, which
// ServiceFixture::Adapt() replaces with the live token when the input runs.
pb::KVCommand Command(pb::CommandType type) {
    pb::KVCommand c;
    c.set_type(type);
    if (type != pb::GET_PLATFORM_INFO && type != pb::CONNECT && type != pb::NONE)
        c.set_session(kSessionPlaceholder);
    return c;
}

pb::KVTaskCommand TaskCommand(pb::TaskCommandType type) {
    pb::KVTaskCommand c;
    c.set_type(type);
    c.set_session(kSessionPlaceholder);
    c.set_task_key(kTaskPlaceholder);
    return c;
}

// Stores serialized requests, one file per case. Paths stay relative and the session and key stay
// placeholders, so the files do not depend on the process that wrote them. Messages are reused
// between cases: Put() receives bytes already serialized, so later changes to a message do not
// reach earlier files.
void ServiceInputs() {
    Put("exec_command", "none", Command(pb::NONE).SerializeAsString());
    Put("exec_command", "platform", Command(pb::GET_PLATFORM_INFO).SerializeAsString());
    pb::KVCommand connect = Command(pb::CONNECT);
    connect.mutable_connect()->set_client_id("client");
    connect.mutable_connect()->set_client_tag("tag");
    connect.mutable_connect()->set_nonce("nonce");
    connect.mutable_connect()->set_signature(TQ::SignConnect("client", "tag", "nonce"));
    Put("exec_command", "connect", connect.SerializeAsString());
    Put("exec_command", "disconnect", Command(pb::DISCONNECT).SerializeAsString());
    Put("exec_command", "keep_alive", Command(pb::KEEP_ALIVE).SerializeAsString());
    pb::KVCommand add = Command(pb::ADD_TASK);
    *add.mutable_task() = TQ::fuzz::FixtureTaskParam();
    Put("exec_command", "add_task", add.SerializeAsString());
    // Returns the task already set above, so this case is the plain add_task request with more
    // fields.
    auto* task = add.mutable_task();
    task->set_seed(true);
    task->set_name("renamed.bin");
    task->add_web_seeds("http://127.0.0.1:1/seed");
    task->add_vip_web_seeds("http://127.0.0.1:1/vip");
    task->add_trackers("http://127.0.0.1:1/announce");
    Put("exec_command", "add_task_seed", add.SerializeAsString());
    pb::KVCommand set = Command(pb::SET_SESSION);
    auto* setting = set.mutable_setting();
    // 2^32 + 100 does not fit in 32 bits; cut to that width it would turn into 100, so this seed
    // covers limits that need the full 64-bit field.
    setting->set_upload_rate_limit(4294967296LL + 100);
    setting->set_download_rate_limit(1000);
    setting->set_vip(2);
    setting->set_max_active_seeds(3);
    setting->set_uid(12345);
    Put("exec_command", "set_session", set.SerializeAsString());
    pb::KVCommand clear = Command(pb::CLEAR_TASK);
    *clear.mutable_task() = TQ::fuzz::FixtureTaskParam();
    clear.mutable_clear()->set_delete_meta_files(true);
    clear.mutable_clear()->set_delete_data(true);
    Put("exec_command", "clear_task", clear.SerializeAsString());

    // These commands need only type, session and key. The first element spells out std::pair
    // because the loop's element type is deduced from it; the bare braces after it convert to that
    // type.
    for (auto [type, name] : {std::pair{pb::RESUME, "resume"},
                              {pb::RECHECK, "recheck"},
                              {pb::QUERY_STATUS, "query_status"},
                              {pb::MAKE_SEED, "make_seed"}}) {
        Put("exec_task_command", name, TaskCommand(type).SerializeAsString());
    }
    // Stored first without a stop submessage, then with it, so both the absent and the filled form
    // are covered.
    pb::KVTaskCommand stop = TaskCommand(pb::STOP);
    Put("exec_task_command", "stop", stop.SerializeAsString());
    stop.mutable_stop()->set_delete_meta_files(true);
    stop.mutable_stop()->set_delete_data(true);
    stop.mutable_stop()->set_immediate(true);
    Put("exec_task_command", "stop_delete", stop.SerializeAsString());
    pb::KVTaskCommand option = TaskCommand(pb::SET_OPTION);
    option.mutable_option()->set_download_limit(51200);
    // One positive and one negative limit, to cover both signs in a single request.
    option.mutable_option()->set_upload_limit(-1);
    Put("exec_task_command", "set_option", option.SerializeAsString());
    pb::KVTaskCommand web = TaskCommand(pb::ADD_WEB_SEEDS);
    web.add_urls("http://127.0.0.1:1/a");
    web.add_urls("http://127.0.0.1:1/b/");
    web.set_url_kind(pb::SVIP_SEED);
    web.set_force(true);
    Put("exec_task_command", "add_web_seeds", web.SerializeAsString());
    // Only the type changes: the removal names the same two URLs, kind and force flag as the
    // addition before it.
    web.set_type(pb::REMOVE_WEB_SEEDS);
    Put("exec_task_command", "remove_web_seeds", web.SerializeAsString());
}

// Each file starts with the plan length P that the framing target reads first, followed by P plan
// bytes and then encoded requests back to back.
void FramingInputs() {
    pb::KVCommand keep = Command(pb::KEEP_ALIVE);
    const std::string one =
        TQ::KVControlClient::EncodeRequest("ExecCommand", 7, true, keep.SerializeAsString());
    // A leading 0: no plan, whole receives.
    Put("framing", "one_request", std::string(1, '\0') + one);
    // The body need not be a protobuf message, since the framing target's handler checks sizes and
    // echoes bytes without parsing them.
    const std::string quiet =
        TQ::KVControlClient::EncodeRequest("exectaskcommand", 1, false, "payload");
    Put("framing", "two_without_reply", std::string(1, '\0') + quiet + quiet);
    Put("framing", "pipelined", std::string(1, '\0') + one + quiet + one);
    // Plan: small receives, partial sends, a 10000-byte reply.
    const std::string plan = {'\x05', '\x03', '\xc8', '\x10', '\x01', '\x00'};
    // The initializer list keeps the trailing zero, so the length byte is 6. What a plan byte
    // means depends on the step that draws it: 0xc8 (200) is a receive of (200 - 127) * 32 = 2336
    // bytes or a reply of 200 * 50 = 10000, while 0x01 is a receive of 2 bytes or a send of at
    // most 17.
    Put("framing", "planned", std::string(1, static_cast<char>(plan.size())) + plan + one + one);
}

void TokenInputs() {
    Put("token", "empty", "");
    Put("token", "text", "not a token");
    // 48 bytes is a multiple of three, so base64 gives 64 characters and needs no padding.
    Put("token", "base64url", TQ::KVBase64::EncryptUrl(std::string(48, '\x01')));
}

// Both cases go through the same scratch file, so each one must be read back before the next write
// replaces it.
void SeedFileInputs(const std::string& scratch) {
    pb::KVSeeds seeds;
    const std::string path = scratch + "/seeds.pb";
    TQ::WriteSeedFile(path, seeds);
    Put("seed_file", "empty", ReadAll(path));
    // Both entries get the same task parameters, which makes the second a duplicate of the first;
    // only the auxiliary fields set below tell them apart.
    for (int i = 0; i < 2; ++i) {
        auto* info = seeds.add_seeds();
        *info->mutable_task() = TQ::fuzz::FixtureTaskParam();
        info->mutable_task()->set_seed(true);
        info->mutable_task()->add_web_seeds("http://127.0.0.1:1/seed");
    }
    seeds.mutable_seeds(1)->set_aux_number(42);
    seeds.mutable_seeds(1)->set_aux_text("aux");
    TQ::WriteSeedFile(path, seeds);
    Put("seed_file", "duplicates", ReadAll(path));
}

// Builds a real torrent, describes a half-finished download of it, and encodes that state three
// times while taking parts away. The order matters: metadata dropped for the second case is also
// absent from the third.
void ResumeInputs(const std::string& scratch) {
    fs::create_directories(scratch + "/content");
    // 40000 bytes take three 16 KiB pieces and the total of 50000 takes four, so the torrent has
    // several pieces and more than one file.
    TQ::testing::WriteRandomFile(scratch + "/content/a.bin", 40000, 3);
    TQ::testing::WriteRandomFile(scratch + "/content/b.bin", 10000, 4);
    const auto made =
        TQ::testing::MakeTorrent(scratch + "/content", scratch + "/c.torrent", {}, {}, 16 * 1024);
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(made.path);
    atp.info_hashes = atp.ti->info_hashes();
    atp.save_path = "data";
    // Sized from the torrent's piece count, so atp.ti must be set by now. Only piece 0 is then
    // marked as present, which makes the download partial.
    atp.have_pieces.resize(atp.ti->num_pieces(), false);
    atp.have_pieces.set_bit(lt::piece_index_t(0));
    // One entry per file, in torrent order: the first is wanted, the second skipped.
    atp.file_priorities = {lt::default_priority, lt::dont_download};
    atp.url_seeds = {"http://127.0.0.1:1/seed"};
    atp.trackers = {"http://127.0.0.1:1/announce"};
    atp.total_uploaded = 123;
    const std::string param = TQ::fuzz::FixtureTaskParam().SerializeAsString();
    auto bytes = TQ::EncodeResumeData(atp, param);
    Put("resume_file", "with_metadata", std::string(bytes.begin(), bytes.end()));
    // info_hashes was copied out above, so the torrent can still be identified once its metadata
    // is gone.
    atp.ti.reset();
    bytes = TQ::EncodeResumeData(atp, param);
    Put("resume_file", "without_metadata", std::string(bytes.begin(), bytes.end()));
    bytes = TQ::EncodeResumeData(atp, "");
    Put("resume_file", "without_task_param", std::string(bytes.begin(), bytes.end()));
}

void TrackerInputs() {
    lt::entry ok;
    ok["interval"] = 1800;
    ok["min interval"] = 60;
    // A compact peer: four address bytes, then the port in big-endian order, 0x1a * 256 + 0xe1 =
    // 6881. The explicit length is needed because the bytes include zeros, at which a plain
    // literal would end.
    ok["peers"] = std::string("\x7f\x00\x00\x01\x1a\xe1", 6);
    ok["pure bt speed"] = 512;
    ok["seed speed policy"] = 2;
    Put("tracker_response", "keys", Bencode(ok));
    // The same kind of reply with peers as a list of dictionaries instead of packed bytes, and
    // with negative numbers in the two speed keys.
    lt::entry dict_peers;
    dict_peers["interval"] = 900;
    lt::entry peer;
    peer["ip"] = "127.0.0.1";
    peer["port"] = 6881;
    peer["peer id"] = std::string(20, 'p');
    dict_peers["peers"].list().push_back(peer);
    // One compact IPv6 peer: 16 address bytes and 2 for the port.
    dict_peers["peers6"] = std::string(18, '\0');
    dict_peers["pure bt speed"] = -1;
    dict_peers["seed speed policy"] = -1;
    dict_peers["external ip"] = std::string("\x7f\x00\x00\x01", 4);
    dict_peers["tracker id"] = "id";
    Put("tracker_response", "dict_peers", Bencode(dict_peers));
    lt::entry failure;
    failure["failure reason"] = "not registered";
    Put("tracker_response", "failure", Bencode(failure));
}

// Writes each descriptor with the program's own writer and reads it back before the second one
// overwrites the same file.
void DescriptorInputs(const std::string& scratch) {
    TQ::RuntimeInfo info;
    info.port = 6881;
    info.pid = 4242;
    info.path = "/opt/rereridaze/bin/rereridaze";
    info.event = "TQRERERIDAZE_EVENT_WORKING_4242";
    info.exit_event = "TQRERERIDAZE_EVENT_EXIT_4242";
    info.keep_event = "TQRERERIDAZE_EVENT_KEEP_SEED_4242";
    info.ver = "Jan  6 2025";
    info.file = scratch + "/runtime.xml";
    TQ::WriteRuntimeDescriptor(info);
    Put("runtime_descriptor", "complete", ReadAll(info.file));
    info.port = 0;
    // Holds characters that XML text must escape; the remaining fields carry over from the
    // complete case.
    info.path = "/tmp/a & <b>";
    TQ::WriteRuntimeDescriptor(info);
    Put("runtime_descriptor", "without_port", ReadAll(info.file));
}

// Encrypts first and encodes second, so a decoder has to undo the base64 before the cipher.
std::string SubChannelText(const std::string& plain) {
    TQ::KVBlowFish fish;
    fish.Initialize(TQ::ProductSettings::SubChannelKey());
    // Blowfish works on 8-byte blocks, so the ciphertext can be longer than the text; the buffer
    // is sized for the output, not the input.
    std::string cipher(TQ::KVBlowFish::GetOutputLength(plain.size()), '\0');
    fish.Encode(reinterpret_cast<const unsigned char*>(plain.data()),
                reinterpret_cast<unsigned char*>(cipher.data()), plain.size());
    return TQ::KVBase64::Encrypt(cipher);
}

// Redirects the configuration directory before the key is opened, so that the registry file lands
// in the scratch directory, where ReadAll() looks for it. The variable stays changed for the rest
// of the process.
void RegistryInputs(const std::string& scratch) {
    ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    TQ::KVRegFile key;
    key.OpenKey(TQ::KVRegRoot::kCurrentUser, "Software\\Corpus", TQ::KVRegAccess::kReadWrite, true);
    const std::string time = TQ::FileTime::ToText20(133500000000000000ull);
    key.SetValue("UUID", "20240102030405133");
    key.SetValue("Time", time);
    // Contains a separator, a backslash and both line-break characters, which a line-based text
    // format cannot store as they are.
    key.SetValue("Disk", "a=b\\c\nd\re");
    key.SetValue("SubChannel", SubChannelText("1234"));
    Put("registry_file", "values", ReadAll(scratch + "/Corpus/registry"));

    // Follows the layout the common_params target reads: one length byte, the time text, then the
    // sub-channel up to the end. The length must fit in that byte, so the time text may not exceed
    // 255 characters.
    Put("common_params", "valid",
        std::string(1, static_cast<char>(time.size())) + time + SubChannelText("1234"));
    Put("common_params", "long_channel",
        std::string(1, static_cast<char>(time.size())) + time +
            SubChannelText(std::string(40, '7')));
    // With length 0 the time is empty and everything after the first byte is the sub-channel.
    Put("common_params", "no_time", std::string(1, '\0') + SubChannelText(""));
}

}  // namespace

// Starts no service and no engine: it takes only placeholders and the task parameters from the
// fixture, so it needs no separate network namespace. Intermediate files go to the scratch
// directory, which is removed at exit, and only DIR remains.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_out = argv[1];
    const std::string scratch = TQ::fuzz::ScratchDir();
    ServiceInputs();
    FramingInputs();
    TokenInputs();
    SeedFileInputs(scratch);
    ResumeInputs(scratch);
    TrackerInputs();
    DescriptorInputs(scratch);
    RegistryInputs(scratch);
    return 0;
}
