// MediaApp::update: the frame's keyboard from the GUI layer, the theme and the three layouts.
#include <SDL.h>
#include <imgui.h>

#include "app/gui/keys.hpp"
#include "app/gui/window.hpp"
#include "core/text.hpp"
#include "app/media_app.hpp"
#include "app/views/views.hpp"

namespace quillet {

namespace {

// Width of the Browse sidebar. A work area narrower than this gives the sidebar all of it and the
// central panel zero width.
constexpr float kSidebarWidth = 220.0f;
// The player screen's clock moves without input.
constexpr double kPlayerRepaintSeconds = 0.25;

// Maps 0–255 components to ImGui's 0–1 floats with straight alpha; for example, (0, 0, 0, 180)
// becomes (0, 0, 0, 0.706). Panel backgrounds built here are passed on unmultiplied.
ImVec4 rgb(int r, int g, int b, int a = 255) {
  return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}


// Each key the GUI layer reports becomes the app's key of the same name, kept in order. Nothing is
// reported while a text field has focus.
KeyboardInput read_keyboard() {
  KeyboardInput keys;
  const gui::FrameKeys& frame = gui::frame_keys();
  // Keys typed into a text field belong to the field, not to navigation.
  if (frame.text_field_active || ImGui::GetIO().WantTextInput) return keys;
  for (gui::Key k : frame.pressed) {
    switch (k) {
      case gui::Key::Up: keys.pressed.push_back(Key::Up); break;
      case gui::Key::Down: keys.pressed.push_back(Key::Down); break;
      case gui::Key::Left: keys.pressed.push_back(Key::Left); break;
      case gui::Key::Right: keys.pressed.push_back(Key::Right); break;
      case gui::Key::Enter: keys.pressed.push_back(Key::Enter); break;
      case gui::Key::Escape: keys.pressed.push_back(Key::Escape); break;
      case gui::Key::Backspace: keys.pressed.push_back(Key::Backspace); break;
      case gui::Key::Space: keys.pressed.push_back(Key::Space); break;
      case gui::Key::Tab: keys.pressed.push_back(Key::Tab); break;
      case gui::Key::Q: keys.pressed.push_back(Key::Q); break;
    }
  }
  // Each text event adds at most its first decoded code point, so "é" adds U+00E9. An entry that
  // decodes to nothing adds nothing.
  for (const std::string& t : frame.text) {
    std::u32string chars = text::decode_utf8(t);
    if (!chars.empty()) keys.typed.push_back(chars.front());
  }
  return keys;
}

// The dark theme with the text and panel colours of the system, premultiplied
// like every colour the renderer draws.
void apply_theme() {
  // StyleColorsDark resets every colour, and this runs each frame, so the multiply below always
  // starts from fresh values and never compounds: red 0.8 at alpha 0.5 becomes 0.4 every time.
  ImGuiStyle& style = ImGui::GetStyle();
  ImGui::StyleColorsDark(&style);
  style.Colors[ImGuiCol_Text] = rgb(240, 244, 248);
  style.Colors[ImGuiCol_WindowBg] = rgb(12, 16, 22);
  for (ImVec4& c : style.Colors) {
    c.x *= c.w;
    c.y *= c.w;
    c.z *= c.w;
  }
}

// A panel without decoration at a fixed place; the views lay out inside it.
bool begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImVec4 background, ImVec2 margin) {
  // The colour and the three style values only need to hold while Begin creates the window, so
  // they are popped straight after. Callers must call ImGui::End whether this returns true or
  // false.
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoBringToFrontOnFocus |
                                 ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;
  bool open = ImGui::Begin(id, nullptr, flags);
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  return open;
}

}  // namespace

// The keyboard becomes a plan before anything draws. The Player layout also asks for a repaint
// 0.25 s later, so its clock advances without input.
void MediaApp::update() {
  FramePlan plan = begin_frame(read_keyboard());
  if (plan.repaint) gui::request_repaint();
  apply_theme();
  draw(plan.layout);
  if (plan.layout == FrameLayout::Player) gui::request_repaint_after(kPlayerRepaintSeconds);
}

void MediaApp::draw(FrameLayout layout) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImVec2 origin = vp->WorkPos;
  ImVec2 size = vp->WorkSize;

  switch (layout) {
    case FrameLayout::Photo: {
      // photo is dereferenced without a check, so this layout requires it to hold a value.
      auto [url, title] = *photo;  // the viewer gets copies
      bool close = false;
      if (begin_panel("photo_panel", origin, size, rgb(0, 0, 0), ImVec2(0, 0)))
        views::photo_viewer(url, title, close);
      ImGui::End();
      // The reset waits until after End, once the viewer has finished with its copies.
      if (close) photo.reset();
      break;
    }
    case FrameLayout::Player: {
      // Black with alpha 180, premultiplied: the colour stays zero.
      if (begin_panel("player_panel", origin, size, rgb(0, 0, 0, 180), ImVec2(0, 0)))
        views::player_screen(*this);
      ImGui::End();
      break;
    }
    case FrameLayout::Browse: {
      // Example: a work area 1280 wide gives a 220 sidebar and a central panel at origin.x + 220,
      // 1060 wide. One 180 wide gives a 180 sidebar and a zero-width central panel.
      float side = std::min(kSidebarWidth, size.x);
      if (begin_panel("kodi_sidebar", origin, ImVec2(side, size.y), rgb(16, 20, 28),
                      ImVec2(14, 24)))
        views::sidebar_panel(*this);
      ImGui::End();
      ImVec2 central_pos(origin.x + side, origin.y);
      ImVec2 central_size(std::max(0.0f, size.x - side), size.y);
      if (begin_panel("central_panel", central_pos, central_size, rgb(10, 14, 20),
                      ImVec2(28, 20)))
        views::central_panel(*this);
      ImGui::End();
      break;
    }
  }
}

}  // namespace quillet
