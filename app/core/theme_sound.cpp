#include "core/theme_sound.h"

#include <canberra.h>

namespace platterly::app {

struct ThemeSound::Context {
  ca_context* ca = nullptr;
  ~Context() {
    if (ca) ca_context_destroy(ca);
  }
};

namespace {

void OnFinished(ca_context*, uint32_t, int error_code, void* userdata) {
  std::unique_ptr<ThemeSound::Finished> finished(static_cast<ThemeSound::Finished*>(userdata));
  if (*finished) (*finished)(error_code == CA_SUCCESS);
}

}  // namespace

ThemeSound::ThemeSound() = default;
ThemeSound::~ThemeSound() = default;

bool ThemeSound::Play(const QString& eventId, const QString& description, Finished finished) {
  if (!context_) {
    auto context = std::make_shared<Context>();
    if (ca_context_create(&context->ca) != CA_SUCCESS) return false;
    ca_context_change_props(context->ca, CA_PROP_APPLICATION_NAME, "Platterly",
                            CA_PROP_APPLICATION_ID, "io.platterly.Platterly", nullptr);
    // Opening connects to the sound server (or card) now, so that a
    // missing one is a failure here rather than a silent play.
    if (ca_context_open(context->ca) != CA_SUCCESS) return false;
    context_ = std::move(context);
  }
  ca_proplist* props = nullptr;
  if (ca_proplist_create(&props) != CA_SUCCESS) return false;
  ca_proplist_sets(props, CA_PROP_EVENT_ID, eventId.toUtf8().constData());
  ca_proplist_sets(props, CA_PROP_EVENT_DESCRIPTION, description.toUtf8().constData());
  auto* callback = new Finished(std::move(finished));
  const int status = ca_context_play_full(context_->ca, 0, props, OnFinished, callback);
  ca_proplist_destroy(props);
  if (status != CA_SUCCESS) {
    // libcanberra calls back only for a play it started.
    delete callback;
    // The server may have gone; the next play connects anew.
    context_.reset();
    return false;
  }
  return true;
}

}  // namespace platterly::app
