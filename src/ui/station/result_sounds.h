#pragma once
// The station's sounds, so that nobody has to watch the screen while plugging boxes: two short
// rising tones for a box that holds the file, three low ones for a failure (as torvikctl station
// rings its bell once or three times). Without an audio device nothing is heard.

#include <QObject>
#include <QSoundEffect>
#include <QTemporaryDir>

#include <initializer_list>

namespace torvik::ui::station {

class ResultSounds : public QObject {
public:
    explicit ResultSounds(QObject* parent = nullptr);

    void play(bool holds_the_file);

    void set_enabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }

    // How many of each were played: what the user heard, had the computer a loudspeaker.
    int good_played() const { return good_played_; }
    int failure_played() const { return failure_played_; }

private:
    QTemporaryDir directory_; // QSoundEffect plays files: the generated tones live here
    QSoundEffect good_;
    QSoundEffect failure_;
    bool enabled_ = true;
    int good_played_ = 0;
    int failure_played_ = 0;
};

// A WAV file (16-bit mono PCM) of tones one after the other, each {frequency in Hz, length in
// ms}; a frequency of 0 is a pause. Each tone fades in and out so that it does not click.
struct Tone {
    int hertz;
    int milliseconds;
};
QByteArray tones_wav(std::initializer_list<Tone> tones);

} // namespace torvik::ui::station
