/*
 * Builds two short tone sequences as WAV data at construction, writes them to files in a temporary
 * directory and points one sound effect at each. From then on play() only picks the effect for the
 * outcome, counts it and starts it. The effects read from those files, so the directory is kept as
 * long as they are.
 */
#include "ui/station/result_sounds.h"

#include <QFile>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace torvik::ui::station {

namespace {

constexpr int SAMPLE_RATE = 22050;
constexpr double AMPLITUDE = 0.35 * 32767;
// In whole numbers 22050 / 200 is 110 samples.
constexpr int FADE_SAMPLES = SAMPLE_RATE / 200; // 5 ms

void append_le(QByteArray& out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes `wav` as NAME.wav in `directory` and points `effect` at it; an effect whose file could
// not be written stays silent.
void load(QSoundEffect& effect, const QTemporaryDir& directory, const QString& name,
          const QByteArray& wav)
{
    if (!directory.isValid())
        return;
    const QString path = directory.filePath(name + QStringLiteral(".wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return;
    // Closed first, so that the buffered bytes are in the file before the effect is pointed at it.
    file.close();
    effect.setSource(QUrl::fromLocalFile(path));
}

} // namespace

QByteArray tones_wav(std::initializer_list<Tone> tones)
{
    QByteArray samples;
    for (const Tone& tone : tones) {
        // Whole samples, rounded down: 90 ms gives 22050 * 90 / 1000 = 1984.
        const int count = SAMPLE_RATE * tone.milliseconds / 1000;
        for (int i = 0; i < count; ++i) {
            // The smallest of the three wins: 0 at the first and the last sample, 0.5 at sample
            // 55, 1 from sample 110 until the fade at the end.
            const double fade = std::min({1.0, static_cast<double>(i) / FADE_SAMPLES,
                                          static_cast<double>(count - 1 - i) / FADE_SAMPLES});
            const double value =
                tone.hertz == 0
                    ? 0.0
                    : AMPLITUDE * fade
                          * std::sin(2 * std::numbers::pi * tone.hertz * i / SAMPLE_RATE);
            append_le(samples, static_cast<quint16>(static_cast<qint16>(std::lround(value))), 2);
        }
    }
    QByteArray wav("RIFF");
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk and 8 for the
    // data chunk's header make 36.
    append_le(wav, static_cast<quint32>(36 + samples.size()), 4);
    wav.append("WAVEfmt ");
    append_le(wav, 16, 4);              // the format chunk's size
    append_le(wav, 1, 2);               // PCM
    append_le(wav, 1, 2);               // mono
    append_le(wav, SAMPLE_RATE, 4);     // samples per second
    append_le(wav, SAMPLE_RATE * 2, 4); // bytes per second
    append_le(wav, 2, 2);               // bytes per sample
    append_le(wav, 16, 2);              // bits per sample
    wav.append("data");
    append_le(wav, static_cast<quint32>(samples.size()), 4);
    return wav + samples;
}

ResultSounds::ResultSounds(QObject* parent) : QObject(parent)
{
    load(good_, directory_, QStringLiteral("ready"), tones_wav({{880, 90}, {1320, 140}}));
    load(failure_, directory_, QStringLiteral("failed"),
         tones_wav({{220, 160}, {0, 90}, {220, 160}, {0, 90}, {220, 160}}));
}

void ResultSounds::play(bool holds_the_file)
{
    if (!enabled_)
        return;
    if (holds_the_file) {
        ++good_played_;
        good_.play();
    } else {
        ++failure_played_;
        failure_.play();
    }
}

} // namespace torvik::ui::station
