#include "window/texts.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "clock/system_clock.h"
#include "common/locale_format.h"
#include "serial/com_names.h"

namespace gpsclock {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
// Paths and device names are the system's bytes, in the user's encoding.
QString FromLocal(const std::string& text) { return QString::fromLocal8Bit(text); }

// The tool's own reasons. A new code fails the build here (-Wswitch) until it has its words.
const char* OwnReason(Errc code) {
  switch (code) {
    case Errc::kDryRun:
      return "prova: orologio non modificato";
    case Errc::kNoDate:
      return "nessuna data nella frase";
    case Errc::kBadDate:
      return "data o ora inesistente";
    case Errc::kImplausibleDate:
      return "data non plausibile";
    case Errc::kOverflow:
      return "contatore degli aggiornamenti al limite";
    case Errc::kBadValue:
      return "valore non valido";
    case Errc::kNoRecentFix:
      return "nessuna posizione recente";
    case Errc::kInvalidFix:
      return "il ricevitore non ha una posizione valida";
    case Errc::kZoneMismatch:
      return "fuso del PC diverso da quello di OraLegale";
    case Errc::kHeldByOther:
      return "in uso da un altro programma";
    case Errc::kHeldBySelf:
      return "già aperta dall'altro modo di lettura di questa finestra (Ocx Alt.)";
    case Errc::kForeignTerminal:
      return "pseudo-terminale di un altro utente";
    case Errc::kNotATerminal:
      return "non è una porta seriale";
    case Errc::kNoSuchPort:
      return "nessuna porta con questo nome";
    case Errc::kSetterMissing:
      return "gpsclock-setclock non è installato (vedi il README)";
    case Errc::kSetterNotAllowed:
      return "non puoi avviare gpsclock-setclock: è per i membri del gruppo gpsclock (sudo "
             "usermod -aG gpsclock $USER, poi accedi di nuovo)";
    case Errc::kSetterTimeout:
      return "gpsclock-setclock non ha risposto in tempo: non si sa se l'orologio sia stato "
             "impostato";
    case Errc::kSetterKilled:
      return "gpsclock-setclock è stato terminato prima di rispondere: non si sa se l'orologio "
             "sia stato impostato";
    case Errc::kRateLimited:
      return "l'aggiornamento precedente attende ancora la risposta di gpsclock-setclock";
    case Errc::kNotAFile:
      return "non è un file normale";
    case Errc::kNotOwnFile:
      return "non è un file tuo";
  }
  return "errore sconosciuto";
}

// The system's reasons the tool meets; any other is named by its errno name alone.
struct ErrnoWords {
  int err;
  const char* text;
};
constexpr ErrnoWords kErrnoWords[] = {
    {EPERM, "operazione non permessa"},
    {EACCES, "permesso negato"},
    {ENOENT, "non esiste"},
    {ENOTDIR, "una parte del percorso non è una cartella"},
    {EISDIR, "è una cartella"},
    {ELOOP, "troppi collegamenti simbolici"},
    {ENAMETOOLONG, "percorso troppo lungo"},
    {ENOSPC, "disco pieno"},
    {EDQUOT, "quota del disco superata"},
    {EROFS, "file system di sola lettura"},
    {EIO, "errore di lettura o scrittura del dispositivo"},
    {ENXIO, "dispositivo assente"},
    {ENODEV, "dispositivo assente"},
    {EBUSY, "occupato"},
    {EINVAL, "valore non valido"},
    {ERANGE, "valore fuori intervallo"},
    {EMSGSIZE, "messaggio troppo lungo"},
    {ECONNREFUSED, "nessuno in ascolto"},
    {EAGAIN, "risorsa al momento non disponibile"},
};

QString SystemReason(int err) {
  QString text = "errore di sistema";
  for (const ErrnoWords& words : kErrnoWords) {
    if (words.err == err) text = words.text;
  }
  // The errno's name is what a user searches for.
  if (const char* name = ::strerrorname_np(err); name != nullptr) {
    text += QString(" (%1)").arg(name);
  } else {
    text += QString(" (%1)").arg(err);
  }
  return text;
}

// The system would not let the setter set the clock: it lost its capability (a reinstall, a
// copy, a file system without capabilities).
constexpr const char* kNoRightHint =
    "il sistema non lascia impostare l'orologio a gpsclock-setclock: gli manca il suo diritto.";

// How the install the program runs from gives the setter its right back.
QString SetterRightText(const Install& install) {
  const QString place = FromLocal(SetterPlace(install));
  switch (install.kind) {
    case InstallKind::kPackage:
      return "sudo dpkg-reconfigure gpsclock ridà a " + place +
             " il suo diritto per i membri del gruppo gpsclock.";
    case InstallKind::kPrefix:
      return "sudo scripts/install.sh --prefix " + FromLocal(install.prefix) +
             ", nella copia da cui è stato compilato, ridà a " + place +
             " il suo diritto per i membri del gruppo gpsclock.";
    case InstallKind::kCheckout:
      break;
  }
  return "il programma gira da una cartella di compilazione: sudo scripts/install.sh installa "
         "gpsclock-setclock per i membri del gruppo gpsclock (oppure installa il pacchetto).";
}

QString SetToText(const SystemTime& set_to) {
  return "orologio impostato alle " + QString::fromStdString(SystemTimeText(set_to));
}

QString Count(std::uint64_t n, const char* one, const char* many) {
  return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

// Where COMn leads now, or why nowhere.
QString ResolvedPortText(int n) {
  const QString com = QString("COM%1").arg(n);
  const std::optional<std::string> path = ComDevicePath(n);
  const Result<std::string> device = ResolveComDevice(n);
  if (!device) {
    return com + (path ? " (" + FromLocal(*path) + ")" : QString()) + ": " +
           ReasonText(device.error());
  }
  QString text = com + ": " + FromLocal(*device);
  if (path && *path != *device && path->starts_with(ComLinkDir())) {
    text += " (collegamento " + FromLocal(*path) + ")";
  }
  return text;
}

// chronyd's failures, with the step that usually mends them.
QString ChronydReason(const Error& error) {
  const QString reason = ReasonText(error);
  switch (error.SystemErrno()) {
    case EACCES:
    case EPERM:
      return reason +
             ": chronyd crea il suo socket di root, modo 755, a ogni avvio; dallo al gruppo "
             "gpsclock con scrittura di gruppo (vedi il README)";
    case ENOENT:
    case ECONNREFUSED:
      return reason +
             ": chronyd è avviato, con una riga \"refclock SOCK\" per questo percorso in "
             "chrony.conf?";
    default:
      return reason;
  }
}

}  // namespace

QString ReasonText(const Error& error) {
  if (const int err = error.SystemErrno(); err != 0) return SystemReason(err);
  if (error.code.category() == GpsclockCategory()) {
    return OwnReason(static_cast<Errc>(error.code.value()));
  }
  return QString("errore %1").arg(error.code.value());
}

QString OutcomeText(const UpdateOutcome& outcome, const Install& install) {
  switch (outcome.kind) {
    case UpdateOutcome::Kind::kPending:
      return {};
    case UpdateOutcome::Kind::kSet:
      return outcome.set_to ? SetToText(*outcome.set_to) : QString();
    case UpdateOutcome::Kind::kRefused: {
      const Error& error = outcome.status.error();
      if (error.IsErrno(EPERM)) {
        return QString("%1\n%2\n(%3)")
            .arg(kNoRightHint, SetterRightText(install), ReasonText(error));
      }
      return ReasonText(error);
    }
    case UpdateOutcome::Kind::kFailed: {
      const Error& error = outcome.status.error();
      // The count at its limit, or else the time log.
      if (error.Is(Errc::kOverflow)) return ReasonText(error);
      QString text = QString("%1 non scritto: %2").arg(kTimeLogName, ReasonText(error));
      if (outcome.set_to) {
        text += "\n(" +
                (outcome.clock_set ? SetToText(*outcome.set_to) : "orologio non impostato") + ")";
      }
      return text;
    }
  }
  return {};
}

QString FilteredOffsetText(const FilteredOffset& filtered) {
  const QString ms = QString::fromStdString(std::to_string(std::llround(filtered.ms)));
  if (filtered.fixes == 1) return QString("Diff filtrata: %1 ms (da 1 posizione)").arg(ms);
  return QString("Diff filtrata: %1 ms (la minima delle ultime %2 posizioni)")
      .arg(ms)
      .arg(filtered.fixes);
}

QString StaleOffsetText(const std::optional<LocalReading>& measured_at) {
  if (!measured_at) return "ancora nessuna misura";
  return QString::asprintf("ultima misura alle %02d:%02d:%02d", measured_at->hour,
                           measured_at->minute, measured_at->second);
}

QString PortText(std::string_view port_text) {
  const QString no_port = "\"" + FromUtf8(port_text) + "\" non indica alcuna porta";
  if (const std::optional<int> n = ComNumberFromText(port_text)) return ResolvedPortText(*n);
  if (const auto reading = IntegerReading16(port_text);
      reading && *reading >= kMinComPort && *reading <= kMaxComPort) {
    // Only the serial control reads the text as a number; the direct way names nothing.
    return ResolvedPortText(*reading) + "\n(con Ocx Alt. spuntato: " + no_port + ")";
  }
  return no_port;
}

QString ChronydText(const ChronyFeed& feed, bool in_use) {
  QString text = "chronyd (" + FromLocal(feed.SocketPath()) +
                 "): " + Count(feed.SamplesSent(), "campione inviato", "campioni inviati");
  if (feed.SendsFailed() > 0) {
    text += ", " + Count(feed.SendsFailed(), "non riuscito", "non riusciti");
  }
  text += feed.LastError() ? "\nultimo errore: " + ChronydReason(*feed.LastError())
                           : QString("\nnessun errore");
  if (in_use) text += "\nchronyd regola l'orologio: la finestra non lo aggiorna da sé";
  return text;
}

QString NoDataText(const NoDataReport& report, const QString& settings_file) {
  using Kind = NoDataReport::Kind;
  QString text = QString("nessun dato valido da %1 s; ").arg(report.quiet_s);
  const QString bytes = QString("ricevuti %1 byte ").arg(report.bytes);
  switch (report.kind) {
    case Kind::kReopening:
      return text + "porta persa, riapertura in corso";
    case Kind::kNoBytes:
      return text + "nessun byte ricevuto";
    case Kind::kNoRmc:
      return text + bytes + "senza \"RMC\"";
    case Kind::kRmcRefused:
      return text + bytes + "con \"RMC\", nessuna accettata";
    case Kind::kRmcWithoutFix:
      return text + bytes + "con \"RMC\" ma senza posizione (manca l'ora, la data o lo stato A)";
    case Kind::kLoneLf:
      return text + bytes + "con righe chiuse dal solo LF, senza CR LF";
    case Kind::kNoise:
      // TSpeed has no control the user sees: its file is the one place to change it.
      return text + bytes +
             QString(
                 "senza alcuna frase NMEA: il ricevitore usa forse un'altra velocità di "
                 "linea, non %1 baud\nimposta quella giusta in TSpeed nel file %2 e riavvia")
                 .arg(report.baud)
                 .arg(settings_file);
  }
  return text;
}

}  // namespace gpsclock
