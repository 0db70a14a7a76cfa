// The core's words for people, English built in.
#include "kvctl/core/words.h"

#include <atomic>

namespace kv {
namespace {

// The lookup UseWords installed, or nullptr for English alone. It is atomic so that one thread may
// call UseWords while others call Words; each call of Words loads it once and uses that one value
// throughout.
std::atomic<WordsLookup> g_lookup{nullptr};

} // namespace

// Every key Words knows without a language file, with its English text. Words still asks the
// lookup first for any key, so a key missing here can still get a translated text.
const std::map<std::string, std::string>& CoreEnglishWords() {
    // A function-local static, built once on the first call (thread-safe since C++11). The
    // returned reference therefore stays valid for the rest of the program, and every caller
    // shares one map. Placeholders here are %1 to %9 only, as Words replaces them; DetailJsonAt,
    // for example, takes two arguments: the message and the byte.
    static const std::map<std::string, std::string> english = {
        {"DetailSessionNoSeal",
         "it carries no seal (written by an older version of the engine, or not by the engine)"},
        {"DetailSessionUnsealed",
         "it holds entries after its last seal (they were added after the engine wrote it)"},
        {"DetailSessionUnreadable", "it cannot be read"},
        {"DetailSessionSealMismatch",
         "its seal does not match its content (it was changed after the engine wrote it)"},
        {"DetailSessionHeaderDamaged", "damaged session header"},
        {"DetailSessionTruncated", "session file is truncated"},
        {"DetailNoRecordAt", "no record starts at offset %1"},
        {"DetailRecordDamagedAt", "damaged record at offset %1"},
        {"DetailSealRecordDamagedAt", "damaged seal record at offset %1"},
        {"DetailItemRecordDamaged", "damaged item record"},
        {"DetailObjectRecordDamagedAt", "damaged object record at offset %1"},
        {"DetailObjectRecordDamaged", "damaged object record"},
        {"DetailObjectOutsideEntry", "an object outside its entry's location: %1 in %2"},
        {"DetailLocationNotAbsolute", "an entry whose location is not an absolute path: %1"},
        {"DetailHostsEntryNotItsLines", "a hosts entry whose object is not its name's lines: %1"},
        {"DetailCookieEntryNotItsCookies",
         "a cookie entry whose object is not the cookies of its location: %1"},
        {"DetailEntryWithoutLocation", "an entry without a location"},
        {"DetailEntryOfUnknownKind", "an entry of an unknown kind"},
        {"DetailEntryNotAPlace", "an entry whose location is not a place the engine changes: %1"},
        {"DetailNotCookieRows", "not cookie rows"},
        {"DetailCookieRowsUnknownTable", "cookie rows of a table the engine does not know"},
        {"DetailCookieRowsDamaged", "damaged cookie rows"},
        {"DetailCookieRowsOtherHost", "cookie rows of another host"},
        {"DetailNotACapturedKey", "not a captured key"},
        {"DetailKeyDescriptionDamaged", "the key's description is damaged"},
        {"DetailKeyPartsCutShort", "the key's parts are cut short"},
        {"DetailRegistryEditUnknown", "a registry edit of an unknown format"},
        {"DetailRegistryEditDamaged", "a damaged registry edit"},
        {"DetailNotWinInetLayout", "not the layout of WinINet's connection settings"},
        {"DetailNotAHostsEdit", "not a hosts edit"},
        {"DetailHostsBytesCutShort", "the file's bytes are cut short"},
        {"DetailHostsCutsCutShort", "the cuts are cut short"},
        {"DetailHostsCutOutside", "a cut lies outside the file or its line, or out of order"},
        {"DetailHostsEditEnd", "the edit does not end where it should"},
        {"DetailHostsMapsElsewhere",
         "the hosts file maps %1 elsewhere now, in a line of its own; it is left as it is"},
        {"DetailEditUnknownFormat", "an edit of an unknown format"},
        {"DetailCutDamaged", "a damaged cut"},
        {"DetailCutOutside", "a cut outside the file or out of order"},
        {"DetailEditDamaged", "a damaged edit"},
        {"DetailCutsOverlap", "the entries to cut overlap (%1)"},
        {"DetailPrefNoLongerSet", "the file no longer sets %1 so that its pages could be put back"},
        {"DetailPageAmongPages", "the file holds %1 among the pages of %2 meanwhile"},
        {"DetailSetsAgain", "the file sets %1 again meanwhile"},
        {"DetailEndNoLongerReads", "the file's end no longer reads so that %1 could be put back"},
        {"DetailNoLongerJson", "the file no longer reads as JSON (%1)"},
        {"DetailPlaceGone", "the file no longer has the place of %1"},
        {"DetailHoldsAnother", "the file holds another %1 meanwhile"},
        {"DetailWouldNotRead", "the file would not read %1 where it goes back"},
        {"DetailJsonAt", "%1 at byte %2"},
        {"DetailJsonTextAfter", "text after the value"},
        {"DetailJsonInvalidLiteral", "invalid literal"},
        {"DetailJsonUnexpectedEnd", "unexpected end"},
        {"DetailJsonTooDeep", "nested too deeply"},
        {"DetailJsonExpectedKey", "expected a key"},
        {"DetailJsonExpectedColon", "expected ':'"},
        {"DetailJsonExpectedCommaBrace", "expected ',' or '}'"},
        {"DetailJsonExpectedCommaBracket", "expected ',' or ']'"},
        {"DetailJsonInvalidValue", "invalid value"},
        {"DetailJsonInvalidNumber", "invalid number"},
        {"DetailJsonInvalidEscape", "invalid escape"},
        {"DetailJsonInvalidUtf8", "invalid UTF-8"},
        {"DetailJsonUnterminatedString", "unterminated string"},
        {"DetailJsonControlCharacter", "control character in a string"},
        {"DetailNoAddonList", "no add-on list"},
        {"DetailCascadeEmpty", "the filter cascade is empty"},
        {"DetailCascadeVersion", "unknown filter cascade version"},
        {"DetailCascadeTruncated", "the filter cascade is truncated"},
        {"DetailCascadeHash", "unknown hash algorithm in the filter cascade"},
        {"DetailCascadeHashes", "inconsistent hash algorithms in the filter cascade"},
        {"DetailCascadeNumbering", "irregular layer numbering in the filter cascade"},
        {"DetailCascadeLayer", "a layer of the filter cascade is malformed"},
        {"DetailCascadeNoLayer", "the filter cascade has no layer"},
        {"DetailNotADefinitionFile", "not a definition file"},
        {"DetailMalformedBody", "malformed body"},
        {"DetailInvalidRecord", "invalid record"},
        {"DetailOtherBase", "made for other definition files than these (version %1)"},
        {"DetailNotNewerThanBase", "not newer than the definition files it adds to"},
        {"DetailPestsOutOfOrder", "pests out of order"},
        {"DetailSizesOutOfOrder", "sizes out of order"},
        {"DetailDoesNotMatch", "does not match %1"},
        {"DetailMissingOrUnreadable", "missing or unreadable"},
        {"DetailVersionDiffers", "definitions version differs from kvinfo.dat"},
        {"DetailTruncatedHeader", "truncated header"},
        {"DetailCannotBeRead", "cannot be read"},
        {"DetailNotOfThisKind", "not a definition file of this kind"},
        {"DetailUnsupportedFormat", "unsupported format version %1"},
        {"DetailTruncated", "truncated"},
        {"DetailTrailingData", "trailing data"},
        {"DetailTooLarge", "too large"},
        {"DetailChecksumMismatch", "checksum mismatch"},
        {"DetailSignatureBlock", "kvfile.dat: signature block %1 of %2"},
        {"DetailBlockDamaged", "%1 is damaged (checksum mismatch)"},
        {"DetailBlockOutOfOrder", "%1 is out of order"},
        {"DetailBlockUnreadable", "%1 cannot be read"},
        {"DetailSizeWithoutSignature", "kvfile.dat: a listed size has no signature"},
        {"DetailSignatureNotHex", "the signature is not 128 hex digits"},
        {"DetailIndexUnsigned", "the index is not signed"},
        {"DetailSignatureNotLast", "the signature is not the last line"},
        {"DetailIndexLine", "line %1: %2"},
        {"DetailExpectedNameValue", "expected name = value"},
        {"DetailUnsupportedIndexFormat", "unsupported format %1"},
        {"DetailUnknownFile", "unknown file '%1'"},
        {"DetailBadVersion", "bad version"},
        {"DetailTextAfterHash", "unexpected text after the hash"},
        {"DetailFileListedTwice", "file listed twice"},
        {"DetailBadSize", "bad size"},
        {"DetailBadSha", "bad SHA-256"},
        {"DetailBadWithdrawn", "bad withdrawn family"},
        {"DetailNoFormat", "no format statement"},
        {"DetailNoVersion", "no version"},
        {"DetailNotEveryFile", "not every definition file is listed"},
        {"DetailNotTaskXmlAt", "not a task's XML: %1 at character %2"},
        {"DetailXmlBadReference", "a bad reference"},
        {"DetailXmlTextOutsideRoot", "text outside the root element"},
        {"DetailXmlUnfinishedPi", "an unfinished processing instruction"},
        {"DetailXmlUnfinishedComment", "an unfinished comment"},
        {"DetailXmlCdata", "a misplaced or unfinished CDATA section"},
        {"DetailXmlDoctype", "a document type declaration"},
        {"DetailXmlEndTag", "an end tag that closes no open element"},
        {"DetailXmlNoName", "an element without a name"},
        {"DetailXmlSecondRoot", "a second root element"},
        {"DetailXmlTooDeep", "elements nested too deep"},
        {"DetailXmlUnfinishedTag", "an unfinished tag"},
        {"DetailXmlBadAttribute", "a bad attribute"},
        {"DetailXmlAttributeNoValue", "an attribute without a value"},
        {"DetailXmlUnquoted", "an unquoted attribute"},
        {"DetailXmlBadAttributeValue", "a bad attribute value"},
        {"DetailXmlUnfinishedDocument", "an unfinished document"},
        {"DetailNotTaskRoot", "not a task's XML: its root element is no Task"},
        {"DetailFamilyBrowser", "the browser %1 (its cookies, extensions and settings)"},
        {"Familypests", "hand-written pests"},
        {"Familycontent", "content signatures (file sizes and SHA-256)"},
        {"Familypaths", "file and folder patterns"},
        {"Familyregistry", "registry keys and values"},
        {"Familyprocesses", "running programs by their image"},
        {"Familycookies", "cookie domains of hand-written pests"},
        {"Familytrackers", "tracking-cookie domains (EasyPrivacy, Privacy Badger)"},
        {"Familyextensions", "browser extensions of the researchers' list"},
        {"Familyhijackmarks", "marks of hijacked browser settings"},
        {"Familyaddonblocklist", "Firefox's add-on blocklist"},
        {"Familyhosts", "hijacks of the hosts file"},
        {"Familypublicsuffixes", "the Public Suffix List the hosts file is judged by"},
        {"Familyloginsites", "the sites people log into, which the hosts file must not send elsewhere"},
        {"Familyupdatehosts", "the browsers' store and update hosts"},
        {"Familyroots", "root certificates that let a program read HTTPS"},
        {"Familypublicroots", "Mozilla's root programme"},
        {"Familybrowserpolicies", "where browsers keep their policies, and their extension stores"},
        {"Familyproxies", "where proxies are set"},
        {"Familyquick", "quick-scan locations"},
        {"Familycookiefolders", "folders of cookie files"},
    };
    // Returned by reference, so a lookup in Words costs one map search and no copy.
    return english;
}

// Replaces the lookup for every later call of Words on any thread; a call already running finishes
// with the lookup it loaded. The function behind lookup is called once per call of Words, so it
// must stay callable as long as Words may run.
void UseWords(WordsLookup lookup) {
    // A sequentially consistent store (the std::atomic default), pairing with the load in Words.
    g_lookup.store(lookup);
}

// Chooses the text first, then fills in the arguments in one left-to-right scan of that text, so
// what an argument brings is copied to the output and never scanned again.
std::string Words(const char* key, std::initializer_list<std::string> args) {
    // Stays empty when no lookup is installed, which sends the choice to the English table below.
    std::string text;
    // An empty answer from the lookup counts as no translation, so a language file cannot make a
    // text empty: the English one is used instead.
    if (const WordsLookup lookup = g_lookup.load()) text = lookup(key);
    if (text.empty()) {
        const auto& english = CoreEnglishWords();
        const auto it = english.find(key);
        // An unknown key comes out as itself, so Words("NoSuchKey") returns "NoSuchKey" and a
        // missing text shows by name rather than as nothing. Any percent signs in the key are then
        // filled like any text's.
        text = it != english.end() ? it->second : key;
    }
    // Built fresh rather than edited in place, so each replacement leaves the positions still to
    // scan in text unchanged.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The character after position i, or a NUL past the end, so a percent sign that ends the
        // text is copied as it is: "50%" stays "50%".
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // Only a percent sign followed by a digit 1 to 9 with an argument for it is replaced: with
        // two arguments, "%3", "%0" and "%a" stay as written. Only one digit is read, so with
        // twelve arguments "%12" becomes the first argument followed by "2".
        if (text[i] == '%' && next >= '1' && next <= '9' &&
            static_cast<std::size_t>(next - '1') < args.size()) {
            out += args.begin()[next - '1'];
            // Skips the digit just used so it is not copied after the argument. With "%%1" and one
            // argument "x", the first percent sign is copied (its next character is no digit), and
            // the second with its digit becomes "x", giving "%x".
            ++i;
        } else {
            // Any other character, including a percent sign that was not replaced, is copied byte
            // for byte. UTF-8 sequences pass through unchanged, since none of their bytes equals
            // '%' or an ASCII digit.
            out += text[i];
        }
    }
    // The result's length is the text's, less two characters for each replaced placeholder, plus
    // each argument's length.
    return out;
}

} // namespace kv
