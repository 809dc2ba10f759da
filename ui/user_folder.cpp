#include "ui/user_folder.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <system_error>

namespace userfolder {

namespace {

std::filesystem::path fsPath(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString reason(const std::error_code& error) { return QString::fromLocal8Bit(error.message()); }

// Converting 126,000 stars takes a second or two; a converter that hangs must not keep the
// viewer from starting.
constexpr int kConverterTimeoutMs = 120000;

// Converts the star list into target; returns why it failed (empty when it worked or when there
// is nothing to convert). The converter writes through a temporary file of its own, so a failed
// run leaves no half list.
QString convertStarList(const Sources& sources, const QString& target) {
    if (sources.starList.isEmpty() || !QFileInfo(sources.starList).isFile()) return {};
    if (!QFileInfo(sources.converter).isExecutable()) return {};
    QProcess converter;
    // A fixed argument list run without a shell: no name can change what is run.
    converter.setProgram(sources.converter);
    converter.setArguments(
        {QStringLiteral("--header"), QStringLiteral("-o"), target, sources.starList});
    converter.setStandardInputFile(QProcess::nullDevice());
    converter.setStandardOutputFile(QProcess::nullDevice());
    converter.setProcessChannelMode(QProcess::SeparateChannels);
    converter.start();
    if (!converter.waitForStarted()) return converter.errorString();
    QString why;
    if (!converter.waitForFinished(kConverterTimeoutMs)) {
        converter.kill();
        converter.waitForFinished();
        why = QStringLiteral("the converter did not finish within %1 s")
                  .arg(kConverterTimeoutMs / 1000);
    } else if (converter.exitStatus() != QProcess::NormalExit) {
        why = QStringLiteral("the converter ended abnormally");
    } else if (converter.exitCode() != 0) {
        // The converter's last word is its reason ("cannot write output file: ...: No space
        // left on device").
        const QStringList lines = QString::fromLocal8Bit(converter.readAllStandardError())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        why = lines.isEmpty()
                  ? QStringLiteral("the converter ended with status %1").arg(converter.exitCode())
                  : lines.back().trimmed();
        const QString prefix = QStringLiteral("starview_convert: ");
        if (why.startsWith(prefix)) why = why.mid(prefix.size());
    }
    if (why.isEmpty()) return {};
    QFile::remove(target);
    return why;
}

QString listFailure(const QString& target, const QString& why) {
    return QStringLiteral(
               "The star list %1 could not be made: %2.\nThe viewer starts without it "
               "and tries again at the next start.")
        .arg(target, why);
}

bool writeMarker(const QString& path) {
    QFile marker(path);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    marker.write(
        "Hipparcos-126k.txt was made here; starview3d does not make it again once "
        "it is removed.\n");
    return marker.flush();
}

// An existing folder: the converted list is made when it is missing and was never made here (a
// first start without kstars-data, or one whose conversion failed). One that was made and then
// removed stays removed.
QString completeStarList(const QString& folder, const Sources& sources) {
    const QString list = folder + QLatin1Char('/') + QLatin1String(kConvertedList);
    const QString marker = folder + QLatin1Char('/') + QLatin1String(kConvertedMarker);
    const bool made = QFileInfo::exists(marker);
    if (QFileInfo::exists(list)) {
        // A folder from before the marker: its list counts as made.
        if (!made) writeMarker(marker);
        return {};
    }
    if (made) return {};
    const QString why = convertStarList(sources, list);
    if (!why.isEmpty()) return listFailure(list, why);
    if (QFileInfo::exists(list)) writeMarker(marker);
    return {};
}

}  // namespace

QString location(const QString& xdgDataHome, const QString& home) {
    const QString base = !xdgDataHome.isEmpty() && QDir::isAbsolutePath(xdgDataHome)
                             ? xdgDataHome
                             : home + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/starview3d"));
}

Outcome prepare(const QString& folder, const Sources& sources) {
    Outcome outcome;
    std::error_code error;
    const std::filesystem::path target = fsPath(folder);
    const auto status = std::filesystem::status(target, error);
    if (std::filesystem::is_directory(status)) {
        outcome.notice = completeStarList(folder, sources);
        return outcome;
    }
    const auto fail = [&outcome](const QString& message) {
        outcome.ok = false;
        outcome.message = message;
        return outcome;
    };
    if (std::filesystem::exists(status))
        return fail(QStringLiteral("The folder %1 cannot be made: %2.")
                        .arg(folder, reason(std::make_error_code(std::errc::file_exists))));

    const QString parent = QFileInfo(folder).absolutePath();
    std::filesystem::create_directories(fsPath(parent), error);
    if (error)
        return fail(QStringLiteral("The folder %1 cannot be made: %2.").arg(parent, reason(error)));

    QTemporaryDir staging(parent + QStringLiteral("/.starview3d-XXXXXX"));
    if (!staging.isValid())
        return fail(
            QStringLiteral("The folder %1 cannot be made: %2.").arg(folder, staging.errorString()));
    for (const char* name : {"StarData.txt", "Stella.txt"}) {
        const QString from = sources.sampleFolder + QLatin1Char('/') + QLatin1String(name);
        std::filesystem::copy_file(fsPath(from), fsPath(staging.filePath(QLatin1String(name))),
                                   error);
        if (error)
            return fail(QStringLiteral("The sample file %1 cannot be copied into %2: %3.")
                            .arg(from, folder, reason(error)));
    }
    const QString why = convertStarList(sources, staging.filePath(QLatin1String(kConvertedList)));
    if (!why.isEmpty()) {
        outcome.notice =
            listFailure(folder + QLatin1Char('/') + QLatin1String(kConvertedList), why);
    } else if (QFileInfo::exists(staging.filePath(QLatin1String(kConvertedList)))) {
        writeMarker(staging.filePath(QLatin1String(kConvertedMarker)));
    }
    // The folder gets the usual permissions, not the private ones of a temporary folder.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::filesystem::permissions(fsPath(staging.path()),
                                 static_cast<std::filesystem::perms>(0777 & ~mask), error);

    std::filesystem::rename(fsPath(staging.path()), target, error);
    if (error) {
        // Another start made it meanwhile: that one is the user's folder now.
        if (std::filesystem::is_directory(target)) {
            outcome.notice.clear();
            return outcome;
        }
        return fail(QStringLiteral("The folder %1 cannot be made: %2.").arg(folder, reason(error)));
    }
    staging.setAutoRemove(false);
    outcome.made = true;
    return outcome;
}

}  // namespace userfolder
