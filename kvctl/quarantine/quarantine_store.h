// The quarantine store: session files in "Quarantine\" of the program folder (format: core/session.h).
#pragma once

#include "kvctl/browsers/cookie_db.h"
#include "kvctl/platform/files.h"

#include "kvctl/core/extensions.h"
#include "kvctl/core/session.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kv {
struct HostsDefinitions;
struct HostsRules;
struct RootDefinitions;
} // namespace kv

namespace kvw {

std::wstring QuarantineFolderOf(const std::wstring& programFolder);
bool EnsureQuarantineFolder(const std::wstring& programFolder);
// The quarantine of a program folder made ready to be listed and restored: the folder made, what restores
// killed midway left discarded, and an older engine's sessions sealed (AdoptOlderSessions). False when the
// folder cannot be made.
bool PrepareQuarantine(const std::wstring& programFolder);

// Session files are "session-NNNNNNNN.kvq"; the number is the session id, and the order of sessions.
struct SessionFile {
    std::wstring path;
    std::int32_t id = 0;
};
std::vector<SessionFile> ListSessions(const std::wstring& programFolder);
bool SessionIdFromPath(const std::wstring& path, std::int32_t& id);
// A new session is first written under a draft name that is never listed; once its first entry is
// committed, PublishSession renames it to the next session number. So no session is ever seen empty,
// and a removal killed before that leaves only an unlisted draft (the object is still in place).
bool CreateSessionDraft(const std::wstring& programFolder, std::wstring& draftPath);
bool PublishSession(const std::wstring& programFolder, const std::wstring& draftPath, std::wstring& path);
// Deletes drafts left by removals that were killed before their first entry was committed (their objects
// are still in place). Only drafts untouched for longer than `age` go: a removal of another process may be
// writing a younger one.
void DiscardStaleDrafts(const std::wstring& programFolder, ULONGLONG ageMs = 10 * 60 * 1000);

// Whether a session can be restored, and if not, why: the quarantine's seal key is missing (its file and
// its registry copy), cannot be unlocked here, is not the key the session was sealed with; the session was
// changed after the engine wrote it, carries no seal, is damaged (or crafted to restore elsewhere), or
// cannot be read now.
enum class SessionState {
    Restorable,
    KeyMissing,
    KeyLocked,
    OtherKey,
    Changed,
    NotSealed,
    Damaged,
    Unreadable
};

// A session as a listing sees it, read without changing anything: its header where it decodes (its time),
// its entries where it parses and passes every check of a crafted session (what it holds), and its state
// with the reason in words for every state but Restorable.
struct SessionView {
    SessionState state = SessionState::Unreadable;
    std::wstring reason;
    bool headerRead = false, entriesRead = false;
    kv::SessionHeader header;
    std::vector<kv::QuarantinedEntry> entries;
};
SessionView ExamineSession(const std::wstring& path);
// Reads a session's entries once its seal is checked (see CheckSessionSeal).
bool ReadSession(const std::wstring& path, std::vector<kv::QuarantinedEntry>& entries, std::wstring& error,
                 kv::SessionHeader* header = nullptr);

// The quarantine's seal key (quarantine_seal.cpp), protected for the machine, kept in "kvseal.key" and in a
// registry copy; either will do, and a removal (`create`) puts a missing one back from the other. Made by the
// first removal when there is none, and then only while no sealed session is in the quarantine (a new key
// would leave it unrestorable: the removal is refused with the reason). False with the reason when it is
// missing, cannot be unlocked or is damaged, and when creating while the two copies hold different keys. A
// key is never replaced. When it is made, the sessions an older engine wrote are sealed with it.
// recheck: the copies are looked at again (the first removal of a session); otherwise a removal trusts what
// it found for the key file as it is.
bool SealKey(const std::wstring& quarantineFolder, bool create, std::string& key, std::wstring& error,
             bool recheck = false);
// Makes the key at once, sealing the older engine's sessions as above, when the quarantine has no key yet
// and holds such sessions (an upgraded installation): they can be restored before anything is removed.
void AdoptOlderSessions(const std::wstring& quarantineFolder);
// Whether a parsed session carries the seals of the key it names (core/session.h), one of the quarantine's
// copies of its key; Restorable, else the state with the reason, telling a key that is missing or another
// apart from a session changed since. sealedWith, when given, receives the key that checked it.
SessionState CheckSessionSeal(kv::SessionSource& source, const kv::SessionHeader& header,
                              const std::wstring& path, std::wstring& error,
                              std::string* sealedWith = nullptr);

// An object to quarantine: its description, and for registry values the data.
struct CapturedObject {
    kv::QuarantinedObject meta;
    std::string data; // registry value data; files are streamed from their place
    // A lone file is held open from its capture to its deletion (see CaptureObjects); the deletion closes
    // it. Empty for every other object, and where the file could not be held.
    std::shared_ptr<UniqueFile> held;
};

// Describes what a removal of (kind, path) takes: false when it cannot be done safely. A lone file (not a
// folder's contents) is held through one handle that shares only reading, from here through its copy into
// the session to its deletion: nothing writes, renames or replaces it meanwhile, and it is opened once.
// Where that cannot be had (another program writes it), it is described as any object is.
bool CaptureObjects(const std::wstring& kind, const std::wstring& path, std::vector<CapturedObject>& objects,
                    std::wstring& error);

// The cookies of one host in a browser's cookie database (quarantine_cookies.cpp): one object, its rows.
bool CaptureCookieRowsObject(const std::wstring& store, const std::wstring& host,
                             std::vector<CapturedObject>& objects, std::wstring& error);
bool DeleteCapturedCookieRows(const CapturedObject& object, std::wstring& error);
RowsRestore PutCookieRows(HANDLE session, const kv::QuarantinedObject& object, std::wstring& error);

// An extension or a hijacked setting of a browser profile (quarantine_profiles.cpp): an extension's
// folder or add-on file, its entries in the profile's files and a block of its id in the browser's
// extension blocklist policy; a setting's entries in the profile's files (of start-up pages, those that
// carry one of the marks or are the address, the whole list only where no other page is left). Refused
// with the reason while the browser holds the profile, for a setting that no longer holds the address, and
// where nothing the browser reads would change.
// quarantine: the quarantine folder, whose sessions tell whether an earlier removal made the policy key.
bool CaptureExtensionObjects(const std::wstring& profile, const std::wstring& id,
                             const std::wstring& quarantine, std::vector<CapturedObject>& objects,
                             std::wstring& error);
bool CaptureSettingObjects(const std::wstring& profile, const std::wstring& name, const std::wstring& url,
                           const std::vector<kv::HijackMark>& marks, std::vector<CapturedObject>& objects,
                           std::wstring& error);
// The removal's change of one ProfileEntries or InstallBlock object: the entries cut out of the file (in
// one replace), or the block added.
bool ApplyCapturedProfileObject(const CapturedObject& object, const std::wstring& quarantine,
                                std::wstring& error);
// Replaces a file with bytes: written beside it under a restore temporary's name (named in a marker in the
// quarantine folder first), flushed, and renamed over it through its handle: one commit point. With times,
// the file gets those attributes and times (those that are not zero); inUse is the reason when another program holds it. code, when
// given, receives the system's code of a failure (ERROR_ACCESS_DENIED: the user may not change the file).
bool ReplaceFileBeside(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
                       std::wstring& error, const kv::QuarantinedObject* times, const std::wstring& inUse,
                       DWORD* code = nullptr);
// The same for a profile file, which the browser holds while it runs.
bool ReplaceProfileFile(const std::wstring& path, const std::string& bytes, const std::wstring& quarantine,
                        std::wstring& error, const kv::QuarantinedObject* times = nullptr);
// Restore: the file as it was (or the entries put back into it as it is now), or the block taken away.
RowsRestore PutProfileObject(HANDLE session, const kv::QuarantinedObject& object,
                             const std::wstring& quarantine, std::wstring& error);
// The block of an extension's id (quarantine_blocks.cpp): the policy key a Chromium-family browser reads
// its extension blocklist from, by the folder its profiles lie in (empty for browsers that document no such
// policy); and the block of id as an object to apply, a string value of the next free number (none where the
// policy blocks the id already), with the levels of the key it makes.
std::wstring PolicyKeyOf(const std::wstring& profile);
bool CaptureBlock(const std::wstring& key, const std::wstring& id, const std::wstring& quarantine,
                  std::vector<CapturedObject>& objects, std::wstring& error);
// Deletes the levels of a block's policy key that removals made (at most `levels` from the key up, never
// the policies key's parent), each only while it holds nothing; a level that is not there is passed over.
void DeletePolicyLevels(const std::wstring& key, std::uint32_t levels);

// A name's lines of a hosts file (quarantine_hosts.cpp): one object, the cut of the lines that harm it. The
// file must be one the system reads; refused with the reason where the user may not change it (it needs
// an administrator), where it is a link, or where no line harms the name any more.
bool CaptureHostsObject(const kv::HostsDefinitions& hosts, const kv::HostsRules& rules,
                        const std::wstring& file, const std::wstring& name,
                        std::vector<CapturedObject>& objects, std::wstring& error);
bool ApplyCapturedHostsObject(const CapturedObject& object, const std::wstring& quarantine,
                              std::wstring& error);
RowsRestore PutHostsObject(HANDLE session, const kv::QuarantinedObject& object,
                           const std::wstring& quarantine, std::wstring& error);

// A root certificate of one of the stores of the definitions (quarantine_certificates.cpp): its registry key
// with its values, and its private key container where the system lets every pair of it out. A public
// root is refused, and so is a machine's store or key where the user is no administrator.
bool CaptureCertificateObjects(const kv::RootDefinitions& roots, const std::wstring& store,
                               const std::wstring& thumbprint, std::vector<CapturedObject>& objects,
                               std::wstring& error);
// Takes the captured key container out of the system's key store, while it holds exactly what was captured.
bool DeleteCapturedKey(const CapturedObject& object, std::wstring& error);
RowsRestore PutPrivateKey(HANDLE session, const kv::QuarantinedObject& object, std::wstring& error);

// A browser policy or a proxy setting (quarantine_policies.cpp): Policy "OBJECT" (ENTRY) takes one value of
// a policy key (whole, or one member of the JSON it holds), a whole key (ENTRY empty), or entries of a
// policies.json; Proxy "OBJECT" (NAME: VALUE) the WinINet value with the connection settings that hold the
// same, or a Firefox profile's proxy prefs. A machine-wide object the user may not change is refused
// before anything is written, and so is a setting that no longer holds what was found.
bool CapturePolicyObjects(const std::wstring& object, const std::wstring& entry, std::vector<CapturedObject>& objects,
                          std::wstring& error);
bool CaptureProxyObjects(const std::wstring& object, const std::wstring& name, const std::wstring& value,
                         std::vector<CapturedObject>& objects, std::wstring& error);
// The removal's change of one RegistryEdit or PolicyFileEntries object, made only while the object is still
// as captured; and its restore, made only where it is still as the removal left it.
bool ApplyCapturedHijackObject(const CapturedObject& object, const std::wstring& quarantine, std::wstring& error);
RowsRestore PutHijackObject(HANDLE session, const kv::QuarantinedObject& object, const std::wstring& quarantine,
                            std::wstring& error);

// Writes one entry into the session, re-reads and verifies it, seals it, flushes the entry with its seal,
// and only then commits it (the header, flushed).
// committedBefore, when given, receives the session's committed length before the entry.
// pestName: the pest's name as the definitions give it now, kept with the entry so that the session is
// named by it whatever later definitions know.
bool AppendEntry(const std::wstring& sessionPath, std::int32_t pestId, const std::wstring& location,
                 const std::wstring& pestName, const std::vector<CapturedObject>& objects,
                 std::wstring& error, std::uint64_t* committedBefore = nullptr);
// Takes the last entry out of the session again, when the removal of its objects was refused and every
// one of them is still in place: the header commits the length it had before the entry (one write, the
// commit point), and a session left without entries is deleted. So a refused removal leaves no trace in
// the quarantine. False when the session is not as the entry left it (then it stays as it is).
bool WithdrawEntry(const std::wstring& sessionPath, std::uint64_t committedBefore);

// Proves that a restore can write the file at path back: its restore temporary beside it can be created and
// checked from its handle (a path that long may not resolve). False with the reason otherwise.
bool ProveRestorable(const std::wstring& path, std::wstring& error);

// Deletes the captured objects from their places (children before parents). False if any remains. A
// read-only object the system cannot delete as it is goes through a restore temporary's name, with a
// marker in the quarantine folder (see DiscardRestoreLeftovers).
// anyDeleted, when given, tells whether any object left its place (then the entry must stay).
bool DeleteCaptured(const std::vector<CapturedObject>& objects, const std::wstring& quarantine,
                    std::wstring& error, bool* anyDeleted = nullptr);

// Puts every object of the session back. Objects already in place with identical content count as
// restored; a different object in the way is never overwritten. After a complete restore the session
// file is deleted; otherwise it is rewritten with the entries not restored, and false is returned.
// A link in the way, at any level of an object's path, is a conflict: nothing is written through it.
// progress, when given, is told (0, total) once the session is read and checked, then (done, total)
// after each of its entries (the objects the session lists), whether or not it came back.
using RestoreProgress = std::function<void(std::size_t done, std::size_t total)>;
bool RestoreSessionFile(const std::wstring& path, std::wstring& error, const RestoreProgress& progress = {});
// Deletes what restores killed midway left beside the user's files (see the restore markers).
void DiscardRestoreLeftovers(const std::wstring& quarantineFolder);

} // namespace kvw
