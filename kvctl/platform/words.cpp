// The engine's words in the installed language.
#include "kvctl/platform/words.h"

#include "kvctl/core/text.h"
#include "kvctl/core/words.h"
#include "kvctl/platform/files.h"

#include "base/win/error.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kvw {
namespace {

// English, as res.ini's section "Engine" has it; a test holds the two the same.
const std::map<std::string, std::string> kEnglish = {
    // The system's codes the language file may name itself; empty: the system's own text.
    {"Error2", ""},
    {"Error3", ""},
    {"Error5", ""},
    {"Error32", ""},
    {"Error33", ""},
    {"Error123", ""},
    {"Error1920", ""},
    {"Error12002", ""},
    {"Error12007", ""},
    {"Error12029", ""},
    {"Error12030", ""},
    {"Error10061", ""},
    {"Error12001", ""},
    {"Error12004", ""},
    {"Error12005", ""},
    {"Error12006", ""},
    {"Error12009", ""},
    {"Error12011", ""},
    {"Error12012", ""},
    {"Error12015", ""},
    {"Error12017", ""},
    {"Error12018", ""},
    {"Error12019", ""},
    {"Error12032", ""},
    {"Error12037", ""},
    {"Error12038", ""},
    {"Error12044", ""},
    {"Error12045", ""},
    {"Error12150", ""},
    {"Error12152", ""},
    {"Error12153", ""},
    {"Error12154", ""},
    {"Error12155", ""},
    {"Error12156", ""},
    {"Error12157", ""},
    {"Error12166", ""},
    {"Error12167", ""},
    {"Error12169", ""},
    {"Error12170", ""},
    {"Error12172", ""},
    {"Error12175", ""},
    {"Error12176", ""},
    {"Error12178", ""},
    {"Error12179", ""},
    {"Error12180", ""},
    {"Error12181", ""},
    {"Error12182", ""},
    {"Error12183", ""},
    {"Error12184", ""},
    {"Error12185", ""},
    {"Error10054", ""},
    {"Error10060", ""},
    {"ErrorWord", "error"},
    {"DiskFull", "The disk is full"},
    {"InUseByBrowser", "in use by the browser; close it and try again"},
    // Objects the scan could not examine.
    {"NameUnusable", "its name cannot be used in a Windows path and it has no usable short name"},
    {"CannotOpen", "Cannot open \"%1\" (%2)"},
    {"CannotReadAttributes", "Cannot read the attributes of \"%1\" (%2)"},
    {"NotFullPath", "\"%1\" is not a full drive path"},
    {"IsLink", "\"%1\" is a link; links are never followed"},
    {"LeadsThroughLink", "\"%1\" leads through a link to \"%2\"; links are never followed"},
    {"CannotResolve",
     "Cannot tell where \"%1\" leads: the system does not resolve its path of %2 characters (%3)"},
    {"CannotReadCertificateStore", "Cannot read the certificate store \"%1\" (%2)"},
    {"StepNotExamined_one", "%1 object could not be examined: %2"},
    {"StepNotExamined_other", "%1 objects could not be examined; the first: %2"},
    {"DefinitionsDamaged",
     "The definitions in %1 are damaged (%2): the scan could not look up every file and is incomplete."},
    {"DefinitionsNotLoaded", "The definitions in %1 cannot be loaded: %2"},
    {"NoProgramFolder", "no program folder"},
    {"ScannerNotReady", "The scanner is not initialised."},
    {"ScanStepRunning", "A scan step is already running."},
    {"HostNameUnusable", "%1 holds cookies of the host \"%2\", a name that cannot be shown or matched as it "
                         "is stored; they are left "
                         "as they are"},
    {"HostNameBinary", "%1 holds cookies of the host \"%2\", stored as binary data rather than as text; they "
                       "are left as they are"},
    {"CookieStore", "The cookie store"},
    {"BrowserCookieStore", "%1's cookie store"},
    {"BrowserHistory", "%1's history"},
    {"BrowserPermissions", "%1's site permissions"},
    {"CannotBeRead", "%1 cannot be read: %2"},
    {"IsInUse", "%1 is in use by the browser; close it and try again"},
    {"NoTable", "it holds no table %1"},
    {"DatabaseTooBig", "\"%1\" holds %2 MB, more than the %3 MB a browser's database is read up to"},
    {"NoTemporaryFolder", "no temporary folder for a private copy of %1: %2"},
    {"PolicyNotJson", "the policy is not valid JSON (%1); the browser ignores it"},
    {"IsHardLink", "\"%1\" is a hard link (one of several names of a file); links are never followed"},
    {"LinkLeadsNowhere", "\"%1\" is a link that leads nowhere; links are never followed"},
    {"IsFolder", "\"%1\" is a folder"},
    {"IsGone", "%1 is gone"},
    {"FolderForFile", "a folder where a file belongs"},
    {"FileTooBig", "larger than %1 MB; not read"},
    {"NotJson", "not valid JSON (%1)"},
    {"TableIsView", "its table %1 is a view or a virtual table, which would run the database's own code"},
    {"TableNoColumn", "its table %1 has no column %2"},
    {"NoCookieTable", "it holds no cookie table"},
    {"QuotedCookieStore", "The cookie store \"%1\""},
    {"ItIsGone", "it is gone"},
    // Cookies removed and restored.
    {"CannotBeChanged", "%1 cannot be changed: %2"},
    {"CannotBeChecked", "%1 cannot be checked: %2"},
    {"CannotBeUsed", "%1 cannot be used: %2"},
    {"CannotBeOpened", "%1 cannot be opened: %2"},
    {"StoreDamaged", "%1 is damaged (SQLite finds: %2); it is left as it is"},
    {"HostCookiesTooBig",
     "The cookies of %1 in \"%2\" take more than %3 MB, more than the quarantine keeps of one "
     "host; they are left in place"},
    {"NoCookiesOfHost", "%1 holds no cookies of %2 any more"},
    {"TableGone", "%1 no longer holds the table %2"},
    {"HostCookiesChanged",
     "The cookies of %1 in \"%2\" changed after they were quarantined; they are left in place"},
    {"NoTableStay", "%1 holds no table %2; the cookies of %3 stay in the quarantine"},
    {"NoColumnStay", "%1 no longer has the column %2; the cookies of %3 stay in the quarantine"},
    {"CookieInTheWay", "A different cookie of %1 is in the way in \"%2\"; nothing of it is restored"},
    {"CookieKeyInTheWay",
     "A different cookie of %1 with the same %2 is in the way in \"%3\"; nothing of it is restored"},
    {"ConnectionSettingsOdd",
     "the connection settings are not of the layout WinINet writes; they are left as they are"},
    // Removals and restores refused: what could not be done, the object, the system's code in words.
    {"RefusalCannotchange", "Cannot change \"%1\" (%2)"},
    {"RefusalCannotcommitthesession", "Cannot commit the session \"%1\" (%2)"},
    {"RefusalCannotcreate", "Cannot create \"%1\" (%2)"},
    {"RefusalCannotcreateafilein", "Cannot create a file in \"%1\" (%2)"},
    {"RefusalCannotcreatethefolder", "Cannot create the folder \"%1\" (%2)"},
    {"RefusalCannotdelete", "Cannot delete \"%1\" (%2)"},
    {"RefusalCannotdeletetheregistrykey", "Cannot delete the registry key \"%1\" (%2)"},
    {"RefusalCannotdeletetheregistryvalue", "Cannot delete the registry value \"%1\" (%2)"},
    {"RefusalCannotlistthefolder", "Cannot list the folder \"%1\" (%2)"},
    {"RefusalCannotlistthesubkeysof", "Cannot list the sub keys of \"%1\" (%2)"},
    {"RefusalCannotlistthevaluesof", "Cannot list the values of \"%1\" (%2)"},
    {"RefusalCannotopenthesession", "Cannot open the session \"%1\" (%2)"},
    {"RefusalCannotputback", "Cannot put back \"%1\" (%2)"},
    {"RefusalCannotputthequarantinessealkeyinplace",
     "Cannot put the quarantine's seal key in place \"%1\" (%2)"},
    {"RefusalCannotread", "Cannot read \"%1\" (%2)"},
    {"RefusalCannotreadavalueof", "Cannot read a value of \"%1\" (%2)"},
    {"RefusalCannotreadtheattributesof", "Cannot read the attributes of \"%1\" (%2)"},
    {"RefusalCannotreadthequarantinessealkey", "Cannot read the quarantine's seal key \"%1\" (%2)"},
    {"RefusalCannotreplace", "Cannot replace \"%1\" (%2)"},
    {"RefusalCannotsettheattributesandtimesof", "Cannot set the attributes and times of \"%1\" (%2)"},
    {"RefusalCannotsettheattributesof", "Cannot set the attributes of \"%1\" (%2)"},
    {"RefusalCannotwrite", "Cannot write \"%1\" (%2)"},
    {"RefusalCannotwriteamarkerin", "Cannot write a marker in \"%1\" (%2)"},
    {"RefusalCannotwritearemovalmarkerin", "Cannot write a removal marker in \"%1\" (%2)"},
    {"RefusalCannotwritearestoremarkerin", "Cannot write a restore marker in \"%1\" (%2)"},
    {"RefusalCannotwritebeside", "Cannot write beside \"%1\" (%2)"},
    {"RefusalCannotwritethequarantinessealkey", "Cannot write the quarantine's seal key \"%1\" (%2)"},
    {"RefusalCannotwritetheregistryvalue", "Cannot write the registry value \"%1\" (%2)"},
    {"RefusalCannotwritethesession", "Cannot write the session \"%1\" (%2)"},
    // Updates.
    {"UpdaterBusy", "The updater is busy with a download; try again when it has finished."},
    {"UpdateElsewhere", "Another program is updating these definitions; try again when it has finished."},
    {"UpdateCannotLock", "The program folder cannot be written:"},
    {"UpdateCancelled", "The download of the update was cancelled."},
    {"UpdateIndexUnavailable", "The update index cannot be read"},
    {"UpdateIndexNotTrusted", "The update index is refused: it is not signed by the publisher"},
    {"UpdateIndexDamaged", "The update index is damaged"},
    {"UpdateCannotCreateStaging", "The staging folder cannot be created:"},
    {"UpdateCannotStage", "The downloaded file cannot be stored:"},
    {"UpdateSizeMismatch", "The downloaded file has the wrong size:"},
    {"UpdateHashMismatch", "The downloaded file is damaged (SHA-256 mismatch):"},
    {"UpdateNotDefinitions", "The downloaded file is not a definition file of this version:"},
    {"UpdateNothingToApply", "No completely downloaded update is waiting."},
    {"UpdateIncomplete", "The downloaded update is incomplete or damaged:"},
    {"UpdateInconsistent", "The updated definitions would not load:"},
    {"UpdateNotNewer", "The downloaded update is not newer than the installed definitions."},
    {"UpdateLacksFamilies", "The update is refused: it lacks definitions that the installed set holds, and "
                            "its index does not say they were withdrawn on purpose:"},
    {"UpdateKeepsInstalled", "The installed definitions stay in use."},
    {"UpdateCannotReplace", "A definition file cannot be replaced:"},
    {"DefinitionFilesUnreadable", "The definition files cannot be read: %1"},
    {"UpdaterNotReady", "The updater is not initialised."},
    {"WinHttpErrorWord", "WinHTTP error"},
    {"CannotOpenAddress", "Cannot open %1"},
    {"CannotReadAddress", "Cannot read %1"},
    {"AddressNotValid", "The address %1 is not valid"},
    {"CannotConnect", "Cannot connect to %1"},
    {"CannotReach", "Cannot reach %1"},
    {"NoAnswer", "No answer from %1"},
    {"ServerAnswered", "The server answered %1 for %2"},
    {"TransferBrokeOff", "The transfer of %1 broke off"},
    {"LargerThanExpected", "%1 is larger than expected"},
    {"NoUpdateAddress", "No update address is set"},
    {"AddressNotHttpOrFile", "The update address %1 is neither http:// nor file://"},
    {"CannotStartTransfer", "Cannot start the transfer of %1"},
    {"CannotStoreArrived", "What arrived of %1 cannot be stored"},
    {"DidNotArrive", "%1 did not arrive within %2 (%3 bytes received)"},
    {"TooSlow", "%1 comes too slowly: %2 bytes in %3, at least %4 were needed"},
    {"TransferNoResult", "The transfer ended without a result"},
    {"TransferNoMemory", "Out of memory during the transfer"},
    {"ProfileInUse", "The browser profile \"%1\" is in use by the browser; close it and try again"},
    // Why an update index is not taken as the publisher's.
    {"IndexUnsigned", "the index is not signed"},
    {"IndexSignatureNotLast", "the signature is not the last line"},
    {"IndexSignatureNotHex", "the signature is not 128 hex digits"},
    {"SignatureNoEcdsa", "the signature cannot be checked (ECDSA P-256 is not available, %1)"},
    {"SignatureKeyUnusable", "the signature cannot be checked (the engine's key is not usable, %1)"},
    {"SignatureMismatch", "the signature does not match the publisher's key (the index was changed, or signed with another key)"},
    {"SignatureUncheckable", "the signature cannot be checked (%1)"},
    {"UpdateSizes", "%1 bytes, expected %2"},
    {"UpdateVersionsDiffer", "they make up version %1, the index says %2"},
    // Removals and restores refused, sessions that cannot be used, and the COM classes' refusals.
    {"SealKeyLocked", "the seal key \"%1\" cannot be unlocked on this machine or for this user (%2)"},
    {"SealKeyCopyLocked",
     "the seal key copy in the registry (%1) cannot be unlocked on this machine or for this user (%2)"},
    {"SealKeyDamaged", "the seal key \"%1\" is damaged"},
    {"SealKeyCopyDamaged", "the seal key copy in the registry (%1) is damaged"},
    {"SealKeyNotProtected", "the quarantine's seal key cannot be protected (%1)"},
    {"SealKeyMissing", "the quarantine's seal key \"%1\" is missing"},
    {"NotASealKey", "\"%1\" is not a seal key"},
    {"RegistryValuePlace", "%1, value \"%2\""},
    {"SealKeyCopyMissing", "the quarantine's seal key's copy in the registry (%1) is missing"},
    {"SealKeyCopyUnreadable", "Cannot read the quarantine's seal key's copy in the registry (%1) (%2)"},
    {"SealKeyCopyNotAKey", "the quarantine's seal key's copy in the registry (%1) is not a seal key"},
    {"SealKeyLost_one",
     "The quarantine's seal key \"%1\" is missing, and so is its copy in the registry (%2); %3 session in "
     "the quarantine was sealed with it. A new key would leave them unrestorable, so nothing is removed: put "
     "the key file back, or delete the sessions that need it"},
    {"SealKeyLost_other",
     "The quarantine's seal key \"%1\" is missing, and so is its copy in the registry (%2); %3 sessions in "
     "the quarantine were sealed with it. A new key would leave them unrestorable, so nothing is removed: "
     "put the key file back, or delete the sessions that need it"},
    {"SealKeyNoRandom", "no random bytes for the quarantine's seal key"},
    {"SealKeyAndCopyMissing", "%1, and so is its copy in the registry (%2)"},
    {"SealKeysDiffer",
     "The quarantine's seal key \"%1\" and its copy in the registry (%2) are different keys: sessions are "
     "checked with both, but nothing is removed into the quarantine while they differ"},
    {"SealKeyPutBackOther",
     "The quarantine's seal key \"%1\" was put back with another key than its copy in the registry"},
    {"SessionSealNone", "The session \"%1\" is refused: it carries no seal (written by an older version of "
                        "the engine, or not by the engine)"},
    {"SessionSealUncheckable", "The session \"%1\" cannot be checked, so it is not restored: %2"},
    {"SessionSealOtherKey", "The session \"%1\" was sealed with another seal key than this quarantine's "
                            "(\"%2\"), so it cannot be checked, and is not restored"},
    {"SessionSealUnreadable", "The session \"%1\" cannot be read: %2"},
    {"SessionSealRefused", "The session \"%1\" is refused: %2"},
    {"SessionSealMismatchUnnamed",
     "The session \"%1\" is refused: its seal does not match its content: it was changed after the engine "
     "wrote it, or sealed with a key this quarantine does not have (it was sealed before sessions named "
     "their key)"},
    {"NotRestoredTo", "Not restored to \"%1\": %2"},
    {"ObjectInTheWay", "A different object is in the way: \"%1\""},
    {"ObjectInTheWayWhy", "A different object is in the way: \"%1\" (%2)"},
    {"ValueInTheWay", "A different value is in the way: \"%1\""},
    {"NotRestoredUnresolved", "Not restored to \"%1\": the system does not resolve the path of %2 characters "
                              "of its restore file (%3)"},
    {"NotRestoredThroughLink", "Not restored to \"%1\": its folder leads through a link"},
    {"CannotReadSessionFor", "Cannot read the session for \"%1\""},
    {"StoredContentDamaged", "The stored content of \"%1\" is damaged"},
    {"StoredDataDamaged", "The stored data of \"%1\" is damaged"},
    {"StoredDataDamagedWhy", "The stored data of \"%1\" is damaged: %2"},
    {"UnknownObjectKind", "Unknown kind of object \"%1\""},
    {"LeadsThroughALink", "\"%1\" leads through a link; links are never followed"},
    {"LeftInPlaceNotRestorable", "\"%1\" is left in place, since it could not be restored there: %2"},
    {"SessionDamagedWhy", "The session \"%1\" is damaged: %2"},
    {"RestoreLeft", "%1 of %2 objects were not restored; the first: %3"},
    {"SessionKeepsEntriesUnread", "%1; the session keeps every entry (cannot read \"%2\" (%3))"},
    {"SessionKeepsEntriesUnwritten", "%1; the session keeps every entry (cannot rewrite \"%2\" (%3))"},
    {"RefusalRestoredbutcannotdeletethesession", "Restored, but cannot delete the session \"%1\" (%2)"},
    {"RefusalCannotcreatetheregistrykey", "Cannot create the registry key \"%1\" (%2)"},
    {"RefusalCannotopentheregistrykey", "Cannot open the registry key \"%1\" (%2)"},
    {"RefusalCannotchangetheregistryvalue", "Cannot change the registry value \"%1\" (%2)"},
    {"HostsNeedsAdministrator", "Changing the hosts file \"%1\" needs an administrator's rights: start the "
                                "program as an administrator and try again; nothing was changed"},
    {"HostsInUse", "The hosts file \"%1\" is in use by another program; try again later"},
    {"HasHardLink", "\"%1\" has another name (a hard link); it is left as it is"},
    {"TooLargeToChange", "\"%1\" is larger than the engine changes"},
    {"HostsReadOnly",
     "The hosts file \"%1\" is read-only, and this system does not replace a read-only file as it is: clear "
     "its read-only attribute (in its Properties) and try again; nothing was changed"},
    {"HostsNoLongerSends", "The hosts file \"%1\" no longer sends %2 elsewhere; it is left as it is"},
    {"LinesNotCapturedWhole", "The lines of \"%1\" were not captured whole: %2"},
    {"ChangedSinceQuarantined", "\"%1\" changed after it was quarantined; it is left as it is"},
    {"StoredLinesDamaged", "The stored lines of \"%1\" are damaged"},
    {"StoredLinesDamagedWhy", "The stored lines of \"%1\" are damaged: %2"},
    {"NotRestoredGone", "Not restored to \"%1\": the file is gone"},
    {"NotRestoredHostsElsewhere", "Not restored to \"%1\": the hosts file maps %2 elsewhere now, in a line "
                                  "of its own; it is left as it is"},
    {"FileNotReadable", "\"%1\" cannot be read (%2); it is left as it is"},
    {"EntriesNotChangeable", "\"%1\" holds its entries in a way the engine does not change (%2)"},
    {"NotARemovalPlace", "\"%1\" is not a place the engine removes objects from"},
    {"NotABrowserProfile", "\"%1\" is not a browser profile"},
    {"NotAnExtensionId", "\"%1\" is not an extension id of this browser"},
    {"NotAnAddonId", "\"%1\" is not an add-on id"},
    {"ExtensionNotInstalled", "The extension %1 is not installed in \"%2\""},
    {"SettingNotReset", "The setting %1 of \"%2\" is not one the engine resets"},
    {"SettingNoLongerHolds", "The setting %1 of \"%2\" no longer holds %3; it is left as it is"},
    {"SettingNoLongerSet", "The setting %1 of \"%2\" is no longer set"},
    {"SettingNotChangeable",
     "The setting %1 of \"%2\" is not kept where the engine can change it; it is left as it is"},
    {"PolicyValueTaken", "The policy value \"%1\" was taken meanwhile"},
    {"EntriesNotCapturedWhole", "The entries of \"%1\" were not captured whole: %2"},
    {"PolicyNeedsAdministrator",
     "\"%1\" can be changed only by an administrator. Start the program as administrator and try again"},
    {"NotASettingsPlace", "\"%1\" is not a place the engine removes settings from"},
    {"RegistryKeyGone", "The registry key \"%1\" is no longer there"},
    {"PolicyValueNotSet", "The policy value \"%1\" is no longer set"},
    {"PolicyValueNotJson",
     "The policy value \"%1\" does not hold JSON the engine changes; it is left as it is"},
    {"PolicyValueNoLongerHolds",
     "The policy value \"%1\" no longer holds %2 as it was found; it is left as it is"},
    {"NotAPoliciesFile", "\"%1\" is not a browser's policies.json"},
    {"NotReadableAsJson", "\"%1\" cannot be read as JSON (%2); it is left as it is"},
    {"FileNoLongerHolds", "\"%1\" no longer holds %2 as it was found; it is left as it is"},
    {"NotAProxySetting", "\"%1\" is not a proxy setting the engine removes"},
    {"ProxySettingNoLongerHolds", "The proxy setting %1 of \"%2\" no longer holds %3; it is left as it is"},
    {"NamesNoPolicyEntry", "\"%1\" names no policy entry"},
    {"ValueNotCapturedWhole", "The value \"%1\" was not captured whole: %2"},
    {"ValueChangedSinceQuarantined",
     "The value \"%1\" changed after it was quarantined; it is left as it is"},
    {"NotRestoredChanged", "Not restored to \"%1\": the file changed since; it is left as it is"},
    {"ChangingNeedsAdministrator", "Changing %1 needs an administrator's rights: start the program as an "
                                   "administrator and try again; nothing was changed"},
    {"PrivateKeyName", "the private key \"%1\""},
    {"CertificateName", "the certificate %1 of \"%2\""},
    {"CertificateGone", "The certificate %1 is no longer in \"%2\""},
    {"CertificatePublicRoot",
     "The certificate %1 of \"%2\" is one of the public certificate authorities' roots; it is left as it is"},
    {"PrivateKeyNotCapturedWhole", "The private key of \"%1\" was not captured whole: %2"},
    {"PrivateKeyChanged", "the private key \"%1\" changed after it was quarantined; it is left as it is"},
    {"StoredPrivateKeyDamaged", "The stored private key of \"%1\" is damaged"},
    {"PrivateKeyHoldsAnother", "Not restored: the private key \"%1\" holds another key now"},
    {"PrivateKeyOtherUser", "Not restored: the private key \"%1\" was kept for another user (%2)"},
    {"KeyNestedTooDeeply", "The registry key \"%1\" is nested too deeply"},
    {"FolderLeftInPlace", "The folder \"%1\" is left in place: %2"},
    {"FileNotFolder", "\"%1\" is a file, not a folder"},
    {"FolderNotFile", "\"%1\" is a folder, not a file"},
    {"NotARemovableKey", "\"%1\" is not a registry key the engine removes"},
    {"NotARegistryValue", "\"%1\" is not a registry value"},
    {"RegistryValueMissing", "The registry value \"%1\" does not exist"},
    {"UnknownKind", "Unknown kind of object: %1"},
    {"CannotSealSession", "Cannot seal the session \"%1\": %2"},
    {"SessionDamaged", "The session \"%1\" is damaged"},
    {"SessionOfAnotherEngine", "The session \"%1\" was written by another engine or sealed with another key"},
    {"NotCopiedIntoSession", "\"%1\" changed or could not be copied into the session"},
    {"SessionNotReadBack", "The session \"%1\" did not read back as written"},
    {"SessionLastSealUnreadable", "The session \"%1\" could not be sealed: its last seal cannot be read"},
    {"SessionNotSealed", "The session \"%1\" could not be sealed"},
    {"NotACookiePlace", "\"%1\" is not a place the engine removes cookies from"},
    {"CookiesNotCapturedWhole", "The cookies of %1 were not captured whole: %2"},
    {"CookiesOfHostIn", "the cookies of %1 in \"%2\""},
    {"StoredDataOfDamaged", "The stored data of %1 is damaged"},
    {"StoredDataOfDamagedWhy", "The stored data of %1 is damaged: %2"},
    {"CannotReadSessionForCookies", "Cannot read the session for %1"},
    {"ReplacedByOtherKind", "\"%1\" was replaced by a different kind of object; it is left in place"},
    {"ChangedLeftInPlace", "\"%1\" changed after it was quarantined; it is left in place"},
    {"KeyGainedEntries", "The registry key \"%1\" gained values or sub keys meanwhile; it is left in place"},
    {"NotARegistryKey", "\"%1\" is not a registry key"},
    {"CannotListProcesses", "Cannot list the running processes"},
    {"CannotStopProcess", "Cannot stop the process \"%1\""},
    {"ExterminatorNotReady", "The exterminator is not initialised."},
    {"ObjectNotRemoved", "The object was not removed"},
    {"UnknownPest", "The definitions know no pest %1"},
    {"NothingToChange", "\"%1\" holds nothing the engine would change; it is left as it is"},
    {"CannotCreateSession", "Cannot create a quarantine session in %1 (%2)"},
    {"CannotNameSession", "Cannot name the new quarantine session in %1"},
    {"NoSessionFile", "No session file was given"},
    {"SessionNotRestored", "The session was not restored"},
    {"CannotDeleteSession", "Cannot delete the session \"%1\" (%2)"},
    {"QuarantineNotReady", "The quarantine is not initialised."},
    {"NoSession", "No session was given"},
    {"NotASessionFile", "\"%1\" is not a session file of the quarantine in %2"},
    {"PropertyNeedsName", "A property needs a name."},
    {"ExcluderNotReady", "The excluder is not initialised."},
    {"ScanCannotBegin", "A scan step is running: a scan cannot begin inside it."},
    {"ScanCannotEnd", "A scan step is running: a scan cannot end inside it."},
    {"NotALocation", "\"%1\" is not a location (a kind word and a path in double quotes)"},
    {"NotACertificateStore", "\"%1\" is not a certificate store the engine changes; it is left as it is"},
    {"NotAHostsFile", "\"%1\" is not a hosts file the system reads; it is left as it is"},
    // Names of pests that say what they are (kv::PestNameKey).
    {"PestNameHijackedbrowsersetting", "Hijacked browser setting"},
    {"PestNameAddonblockedbyMozilla", "Add-on blocked by Mozilla"},
    {"PestNamePharmingasiteredirected", "Pharming: a site redirected"},
    {"PestNamePharmingasigninorbrowsersiteredirected", "Pharming: a sign-in or browser site redirected"},
    {"PestNameBrowserupdatesblocked", "Browser updates blocked"},
    {"PestNameHTTPSinterceptioncertificate", "HTTPS interception certificate"},
    {"PestNameExtensionforcedbyapolicy", "Extension forced by a policy"},
    {"PestNameProxyonthiscomputer", "Proxy on this computer"},
    {"PestNameProxyautoconfigfromafile", "Proxy auto-config from a file"},
    {"PestNameMaliciousextension", "Malicious extension %1"},
};

struct Language {
    std::wstring folder;
    std::map<std::string, std::string> texts; // the file's own, non-empty texts
};

std::mutex g_lock;
std::shared_ptr<const Language> g_language = std::make_shared<Language>();

std::shared_ptr<const Language> Current() {
    const std::lock_guard<std::mutex> hold(g_lock);
    return g_language;
}

// The installed language's text for the core's words.
std::string LanguageText(const char* key) {
    const std::shared_ptr<const Language> language = Current();
    const auto own = language->texts.find(key);
    return own != language->texts.end() ? own->second : std::string();
}

// The built-in English of the engine and of its core, by key.
const std::map<std::string, std::string>& AllEnglish() {
    static const std::map<std::string, std::string> all = [] {
        std::map<std::string, std::string> merged = kEnglish;
        merged.insert(kv::CoreEnglishWords().begin(), kv::CoreEnglishWords().end());
        return merged;
    }();
    return all;
}

} // namespace

void UseLanguageOf(const std::wstring& folder) {
    if (folder.empty() || kv::EqualNoCase(Current()->folder, folder)) return;
    auto language = std::make_shared<Language>();
    language->folder = folder;
    std::string bytes;
    if (ReadWholeFile(WithBackslash(folder) + L"res.ini", bytes, 1 << 20))
        for (auto& [key, value] : kv::IniSection(bytes, L"Engine"))
            if (!value.empty()) language->texts[key] = value;
    {
        const std::lock_guard<std::mutex> hold(g_lock);
        g_language = std::move(language);
    }
    kv::UseWords(&LanguageText);
}

std::wstring Say(const char* key, std::initializer_list<std::wstring> args) {
    return Say(key, std::vector<std::wstring>(args));
}

std::wstring Say(const char* key, const std::vector<std::wstring>& args) {
    const std::shared_ptr<const Language> language = Current();
    std::string text;
    if (const auto own = language->texts.find(key); own != language->texts.end())
        text = own->second;
    else if (const auto english = AllEnglish().find(key); english != AllEnglish().end())
        text = english->second;
    else
        text = key;
    return kv::FillNumbered(kv::Utf8ToWide(text), args);
}

bool LanguageHas(const char* key) {
    return Current()->texts.count(key) != 0;
}

std::wstring SystemWords(DWORD code) {
    const std::string key = "Error" + std::to_string(code);
    if (LanguageHas(key.c_str())) return Say(key.c_str());
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return Say("DiskFull");
    return base::win::SystemErrorText(code);
}

std::wstring CodeInWords(DWORD code, const std::function<std::wstring(const std::string&)>& own) {
    auto say = [&](const std::string& key) {
        std::wstring text = own(key);
        if (text.empty())
            if (const auto english = kEnglish.find(key); english != kEnglish.end())
                text = kv::Utf8ToWide(english->second);
        return text;
    };
    std::wstring text = own("Error" + std::to_string(code));
    if (text.empty())
        text = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? say("DiskFull")
                                                                          : base::win::SystemErrorText(code);
    return text.empty() ? say("ErrorWord") + L" " + base::win::ErrorText(text, code, {.codeAloneIfNoText = true})
                        : base::win::ErrorText(text, code, {.commaJoin = true});
}

std::wstring PestNameWords(const std::wstring& name) {
    return kv::SayPestName(name, [](const std::string& key) {
        return LanguageHas(key.c_str()) ? Say(key.c_str()) : std::wstring();
    });
}

const std::map<std::string, std::string>& EnglishWords() {
    return AllEnglish();
}

} // namespace kvw
