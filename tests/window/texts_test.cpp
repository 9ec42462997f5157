// The window's own words: each reason code, outcome and no-data kind to its Italian text, and
// no English left in the tool tips and placeholders of a window driven through its states.
#include "window/texts.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <filesystem>

#include "clock/chrony_feed.h"
#include "support/said.h"
#include "window_harness.h"

namespace gpsclock::testing {
namespace {

SystemTime SetTo() {
  return {.wYear = 2026, .wMonth = 12, .wDay = 21, .wHour = 9, .wMinute = 0, .wSecond = 1};
}

// Each reason by its code alone: the English message beside it never shows.
TEST(TextsTest, EachReasonByItsCode) {
  struct Row {
    Error error;
    const char* text;
  };
  const Row rows[] = {
      {Error::Of(Errc::kDryRun, "dry run"), "prova: orologio non modificato"},
      {Error::Of(Errc::kNoDate, "no date in this sentence"), "nessuna data nella frase"},
      {Error::Of(Errc::kBadDate, "no such day in that month"), "data o ora inesistente"},
      {Error::Of(Errc::kImplausibleDate, "implausible date"), "data non plausibile"},
      {Error::Of(Errc::kOverflow, "UpdateCount would overflow"),
       "contatore degli aggiornamenti al limite"},
      {Error::Of(Errc::kBadValue, "unexpected answer"), "valore non valido"},
      {Error::Of(Errc::kNoRecentFix, "no recent fix"), "nessuna posizione recente"},
      {Error::Of(Errc::kInvalidFix, "no status A in this sentence"),
       "il ricevitore non ha una posizione valida"},
      {Error::Of(Errc::kZoneMismatch, "time zone mismatch"),
       "fuso del PC diverso da quello di OraLegale"},
      {Error::Of(Errc::kHeldByOther, "held by another program"), "in uso da un altro programma"},
      {Error::Of(Errc::kHeldBySelf, "held by this process"),
       "già aperta dall'altro modo di lettura di questa finestra (Ocx Alt.)"},
      {Error::Of(Errc::kForeignTerminal, "a pseudo-terminal of another user"),
       "pseudo-terminale di un altro utente"},
      {Error::Of(Errc::kNotATerminal, "not a terminal"), "non è una porta seriale"},
      {Error::Of(Errc::kNoSuchPort, "COM0 names no port"), "nessuna porta con questo nome"},
      {Error::Of(Errc::kSetterMissing, "gpsclock-setclock is not installed (see README)"),
       "gpsclock-setclock non è installato (vedi il README)"},
      {Error::Of(Errc::kSetterNotAllowed, "you may not run ..."),
       "non puoi avviare gpsclock-setclock: è per i membri del gruppo gpsclock (sudo usermod -aG "
       "gpsclock $USER, poi accedi di nuovo)"},
      {Error::Of(Errc::kSetterTimeout, "did not answer within 2 s"),
       "gpsclock-setclock non ha risposto in tempo: non si sa se l'orologio sia stato impostato"},
      {Error::Of(Errc::kSetterKilled, "killed by signal 9"),
       "gpsclock-setclock è stato terminato prima di rispondere: non si sa se l'orologio sia "
       "stato impostato"},
      {Error::Of(Errc::kRateLimited, "the last update is still under way"),
       "l'aggiornamento precedente attende ancora la risposta di gpsclock-setclock"},
      {Error::Of(Errc::kNotAFile, "cannot use ORARIO.txt: it is a FIFO"), "non è un file normale"},
      {Error::Of(Errc::kNotOwnFile, "it belongs to uid 0"), "non è un file tuo"},
      // The system's reasons, with the errno's name a user searches for.
      {Error::FromErrno(EACCES, "cannot open ORARIO.txt"), "permesso negato (EACCES)"},
      {Error::FromErrno(ENOENT, "/dev/ttyS4"), "non esiste (ENOENT)"},
      {Error::FromErrno(ENOSPC, "cannot write ORARIO.txt"), "disco pieno (ENOSPC)"},
      {{std::make_error_code(std::errc::io_error), "short write"},
       "errore di lettura o scrittura del dispositivo (EIO)"},
      // One the window has no words for is named by its errno name alone.
      {Error::FromErrno(ETXTBSY, "x"), "errore di sistema (ETXTBSY)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.message);
    EXPECT_EQ(ReasonText(row.error).toStdString(), row.text);
  }
}

// Text2's tool tip for each kind of outcome.
TEST(TextsTest, EachOutcomeToItsText) {
  using Kind = UpdateOutcome::Kind;
  const auto outcome = [](Kind kind, Status status, bool clock_set,
                          std::optional<SystemTime> set_to) {
    UpdateOutcome o;
    o.kind = kind;
    o.status = std::move(status);
    o.clock_set = clock_set;
    o.set_to = set_to;
    return o;
  };
  const Error log_failed = Error::FromErrno(EISDIR, "cannot open ORARIO.txt");
  struct Row {
    const char* name;
    UpdateOutcome outcome;
    const char* text;
  };
  const Row rows[] = {
      {"set", outcome(Kind::kSet, Status::Ok(), true, SetTo()),
       "orologio impostato alle 2026-12-21 09:00:01.000 UTC"},
      {"set, no time known", outcome(Kind::kSet, Status::Ok(), true, std::nullopt), ""},
      {"dry run", outcome(Kind::kRefused, Error::Of(Errc::kDryRun, "dry run"), false, SetTo()),
       "prova: orologio non modificato"},
      {"no recent fix",
       outcome(Kind::kRefused, Error::Of(Errc::kNoRecentFix, "no recent fix"), false, std::nullopt),
       "nessuna posizione recente"},
      {"the setter lacks its right, run from a checkout",
       outcome(Kind::kRefused, Error::FromErrno(EPERM, "gpsclock-setclock: EPERM"), false, SetTo()),
       "il sistema non lascia impostare l'orologio a gpsclock-setclock: gli manca il suo "
       "diritto.\nil programma gira da una cartella di compilazione: sudo scripts/install.sh "
       "installa gpsclock-setclock per i membri del gruppo gpsclock (oppure installa il "
       "pacchetto).\n(operazione non permessa (EPERM))"},
      {"the count at its limit",
       outcome(Kind::kFailed, Error::Of(Errc::kOverflow, "UpdateCount would overflow"), false,
               std::nullopt),
       "contatore degli aggiornamenti al limite"},
      {"log failed, clock set", outcome(Kind::kFailed, log_failed, true, SetTo()),
       "ORARIO.txt non scritto: è una cartella (EISDIR)\n"
       "(orologio impostato alle 2026-12-21 09:00:01.000 UTC)"},
      {"log failed, clock not set", outcome(Kind::kFailed, log_failed, false, SetTo()),
       "ORARIO.txt non scritto: è una cartella (EISDIR)\n(orologio non impostato)"},
      {"pending", outcome(Kind::kPending, Status::Ok(), false, std::nullopt), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(
        OutcomeText(row.outcome, InstallOf("/src/build/bin/gpsclock", "/usr/local")).toStdString(),
        row.text);
  }
}

// A setter without its right is told how the install the program runs from gives it back.
TEST(TextsTest, TheNoRightHintNamesTheInstall) {
  UpdateOutcome refused;
  refused.status = Error::FromErrno(EPERM, "gpsclock-setclock: EPERM");
  struct Row {
    const char* program;
    const char* hint;
  };
  const Row rows[] = {
      {"/usr/bin/gpsclock",
       "sudo dpkg-reconfigure gpsclock ridà a /usr/libexec/gpsclock/gpsclock-setclock il suo "
       "diritto per i membri del gruppo gpsclock."},
      {"/opt/g/bin/gpsclock",
       "sudo scripts/install.sh --prefix /opt/g, nella copia da cui è stato compilato, ridà a "
       "/opt/g/libexec/gpsclock/gpsclock-setclock il suo diritto per i membri del gruppo "
       "gpsclock."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    const QStringList lines = OutcomeText(refused, InstallOf(row.program, "/opt/g")).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].toStdString(), row.hint);
  }
}

TEST(TextsTest, TheFilteredOffsetCountsItsPositions) {
  EXPECT_EQ(FilteredOffsetText({-999.5, 1}).toStdString(),
            "Diff filtrata: -1000 ms (da 1 posizione)");
  EXPECT_EQ(FilteredOffsetText({100, 2}).toStdString(),
            "Diff filtrata: 100 ms (la minima delle ultime 2 posizioni)");
  EXPECT_EQ(FilteredOffsetText({0.4, 16}).toStdString(),
            "Diff filtrata: 0 ms (la minima delle ultime 16 posizioni)");
}

TEST(TextsTest, AnOldOffsetNamesItsTime) {
  LocalReading at;
  at.hour = 9;
  at.minute = 5;
  at.second = 7;
  EXPECT_EQ(StaleOffsetText(at).toStdString(), "ultima misura alle 09:05:07");
  EXPECT_EQ(StaleOffsetText(std::nullopt).toStdString(), "ancora nessuna misura");
}

TEST(TextsTest, EachNoDataKindToItsText) {
  using Kind = NoDataReport::Kind;
  struct Row {
    Kind kind;
    const char* text;  // after "nessun dato valido da 12 s; "
  };
  const Row rows[] = {
      {Kind::kReopening, "porta persa, riapertura in corso"},
      {Kind::kNoBytes, "nessun byte ricevuto"},
      {Kind::kNoRmc, "ricevuti 600 byte senza \"RMC\""},
      {Kind::kRmcRefused, "ricevuti 600 byte con \"RMC\", nessuna accettata"},
      {Kind::kRmcWithoutFix,
       "ricevuti 600 byte con \"RMC\" ma senza posizione (manca l'ora, la data o lo stato A)"},
      {Kind::kLoneLf, "ricevuti 600 byte con righe chiuse dal solo LF, senza CR LF"},
      {Kind::kNoise,
       "ricevuti 600 byte senza alcuna frase NMEA: il ricevitore usa forse un'altra velocità di "
       "linea, non 4800 baud\nimposta quella giusta in TSpeed nel file /home/u/.config/GPS/GPS.ini "
       "e riavvia"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    EXPECT_EQ(NoDataText({row.kind, 12, 600, 4800}, "/home/u/.config/GPS/GPS.ini").toStdString(),
              std::string("nessun dato valido da 12 s; ") + row.text);
  }
}

// English words a tool tip might keep; none of them is Italian.
const QSet<QString> kEnglish = {
    "the",       "of",         "not",     "no",        "set",     "clock",    "fix",
    "fixes",     "sent",       "sample",  "samples",   "error",   "failed",   "link",
    "names",     "port",       "refused", "dry",       "run",     "filtered", "offset",
    "smallest",  "steers",     "held",    "by",        "program", "device",   "such",
    "directory", "permission", "denied",  "unknown",   "would",   "answer",   "within",
    "and",       "is",         "to",      "last",      "recent",  "invalid",  "cannot",
    "could",     "you",        "may",     "group",     "join",    "again",    "found",
    "received",  "bytes",      "without", "another",   "speed",   "ticked",   "lacks",
    "right",     "installs",   "update",  "automatic", "other",   "window",   "operation",
    "permitted", "exist",      "space",   "left",      "read",    "only",     "busy",
    "killed",
};

// The English words of `text`, paths left out (a temporary folder's name is random).
QStringList EnglishWords(const QString& text) {
  QStringList found;
  for (const QString& chunk : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
    if (chunk.contains('/')) continue;
    for (const QString& word : chunk.split(QRegularExpression("[^\\p{L}]+"), Qt::SkipEmptyParts)) {
      if (kEnglish.contains(word.toLower())) found << word;
    }
  }
  return found;
}

// The table's words for every code, and the window's tool tips and placeholders as it runs
// through refusals of every kind, a set, a failed log, the port box's texts and chronyd.
class NoEnglishTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    MakeForm().show();
  }
  void Note(const char* when) {
    for (QWidget* w : form_->findChildren<QWidget*>()) {
      // A fixed caption's own tool tip.
      if (w->objectName() == "lblMagDec") continue;
      QStringList texts = {w->toolTip()};
      if (auto* box = qobject_cast<QLineEdit*>(w)) texts << box->placeholderText();
      for (const QString& text : texts) {
        if (const QStringList words = EnglishWords(text); !words.isEmpty()) {
          failures_ << QString("%1, %2: \"%3\" has %4")
                           .arg(when, w->objectName(), text, words.join(", "));
        }
      }
    }
  }
  QStringList failures_;
};

TEST_F(NoEnglishTest, NoEnglishInWhatTheWindowWrites) {
  // The check itself sees English.
  ASSERT_EQ(EnglishWords("filtered offset: 10 ms (the smallest of /tmp/the/x)"),
            QStringList({"filtered", "offset", "the", "smallest", "of"}));

  // Every code the tool has: its category names each one.
  int last_code = 0;
  while (GpsclockCategory().message(last_code + 1) != "unknown") ++last_code;
  ASSERT_GE(last_code, static_cast<int>(Errc::kNotOwnFile));
  for (int code = 1; code <= last_code; ++code) {
    const Error error{make_error_code(static_cast<Errc>(code)), "x"};
    const QString text = ReasonText(error);
    if (!EnglishWords(text).isEmpty() || text == "errore sconosciuto") {
      failures_ << QString("code %1: \"%2\"").arg(code).arg(text);
    }
  }

  TestPty pty(7);
  for (const char* port : {"7", "07", "3", "abc", "300", ""}) {
    Control("txtComPort")->setText(port);
    Note("port box");
  }
  const std::string rmc =
      Sentence("$GPRMC,090000,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E");
  form_->Pipe().Cycle().ReceiveCycle(rmc);
  Note("one fix");
  local_.Advance(1);
  form_->Pipe().Cycle().ReceiveCycle(
      Sentence("$GPRMC,090001,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E"));
  Note("two fixes");

  std::vector<Error> refusals = {Error::FromErrno(EPERM, "EPERM"),
                                 Error::FromErrno(ETXTBSY, "ETXTBSY")};
  for (int code = 1; code <= last_code; ++code) {
    refusals.push_back(Error::Of(static_cast<Errc>(code), "English words of the core"));
  }
  StartCapturingSaid();  // the English lines of the core, for standard error
  for (const Error& refusal : refusals) {
    system_.refuse_with = refusal;
    Click("Command2");
    Note(refusal.message.c_str());
  }
  system_.refuse_with.reset();
  Click("Command2");
  Note("set");
  std::filesystem::remove("ORARIO.txt");
  std::filesystem::create_directory("ORARIO.txt");
  Click("Command2");
  Note("log failed");
  local_.Advance(5);
  Click("Command2");
  Note("no recent fix");

  const std::string socket = (dir_.path() / "none.sock").string();
  form_->FeedChronyd(std::make_unique<ChronyFeed>(socket));
  Note("chronyd fed");
  form_->Pipe().Cycle().ReceiveCycle(
      Sentence("$GPRMC,090006,A,4507.407,N,00911.700,E,012.5,271.3,211226,002.4,E"));
  Note("chronyd missing");
  TakeCapturedSaid();

  using Kind = NoDataReport::Kind;
  local_.Advance(4);
  for (const Kind kind : {Kind::kReopening, Kind::kNoBytes, Kind::kNoRmc, Kind::kRmcRefused,
                          Kind::kRmcWithoutFix, Kind::kLoneLf, Kind::kNoise}) {
    form_->NoData(NoDataReport{kind, 5, 100, 9600});
    Note("no data");
  }
  // The offset's measure is old by now.
  ASSERT_TRUE(Control("LDIF")->toolTip().startsWith("ultima misura alle "));
  EXPECT_TRUE(failures_.isEmpty()) << failures_.join("\n").toStdString();
}

}  // namespace
}  // namespace gpsclock::testing
