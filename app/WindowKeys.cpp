/*
 * Declares, as constant tables, the translatable texts of each window. Each WindowKey gives a key,
 * its default text and the objectNames of the widgets that take that text. Each window's table is
 * wrapped in a WindowKeyList with its section name. One accessor returns each list, and
 * AllWindowKeyLists returns them all together. Keys must equal the objectNames the windows set,
 * and code that looks a key up by string, as TFormPublish does, depends on the key staying
 * unchanged.
 */
#include "app/WindowKeys.h"

#include <array>

namespace halvora {
namespace {

using Names = std::string_view;

// Main window. One key serves each family of like components on the five
// camera panels, top to bottom.
constexpr std::array<Names, 10> kValueLabels = {"Label1",  "Label10", "Label13", "Label14", "Label17",
                                                "Label18", "Label21", "Label22", "Label25", "Label26"};
// kValueLabels has two names for each of the five panels; these families have one each, in the
// same panel order.
constexpr std::array<Names, 5> kModeLabels = {"Label8", "Label11", "Label15", "Label19", "Label23"};
constexpr std::array<Names, 5> kSourceLabels = {"Label9", "Label12", "Label16", "Label20", "Label24"};
constexpr std::array<Names, 5> kSelectButtons = {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4",
                                                 "SpeedButton5"};
// Single-name arrays are for keys that apply to exactly one widget.
constexpr std::array<Names, 1> kSpeedButton14 = {"SpeedButton14"};
constexpr std::array<Names, 1> kSpeedButton12 = {"SpeedButton12"};
constexpr std::array<Names, 1> kSpeedButton13 = {"SpeedButton13"};
constexpr std::array<Names, 1> kSpeedButton19 = {"SpeedButton19"};
constexpr std::array<Names, 1> kSpeedButton20 = {"SpeedButton20"};
constexpr std::array<Names, 1> kSpeedButton15 = {"SpeedButton15"};
constexpr std::array<Names, 1> kSpeedButton16 = {"SpeedButton16"};
constexpr std::array<Names, 1> kButton1 = {"Button1"};
constexpr std::array<Names, 1> kSpSkinButton2 = {"spSkinButton2"};
constexpr std::array<Names, 1> kSpSkinGroupBox1 = {"spSkinGroupBox1"};
constexpr std::array<Names, 1> kSpSkinGroupBox2 = {"spSkinGroupBox2"};
constexpr std::array<Names, 1> kCheckBoxOnline = {"CheckBoxOnline"};

// A family's key is its first member's name: Label8 serves all five mode labels. An entry with an
// empty name list, like kActiveKey and kInactiveKey, puts its text on no widget.
constexpr std::array kForm1 = {
    WindowKey{"Label1", "none", kValueLabels},
    WindowKey{"Label8", "Video mode:", kModeLabels},
    WindowKey{"Label9", "Video source:", kSourceLabels},
    WindowKey{"SpeedButton1", "Select video source", kSelectButtons},
    WindowKey{"SpeedButton14", "Options", kSpeedButton14},
    WindowKey{"SpeedButton12", "Recorder", kSpeedButton12},
    WindowKey{"SpeedButton13", "File sender", kSpeedButton13},
    WindowKey{"SpeedButton15", "Send", kSpeedButton15},
    WindowKey{"SpeedButton16", "Clear", kSpeedButton16},
    WindowKey{"Button1", "About...", kButton1},
    WindowKey{"spSkinButton2", "Help", kSpSkinButton2},
    WindowKey{"spSkinGroupBox1", "Active connections", kSpSkinGroupBox1},
    WindowKey{"spSkinGroupBox2", "Chat", kSpSkinGroupBox2},
    WindowKey{kActiveKey, "Active", {}},
    WindowKey{kInactiveKey, "Inactive", {}},
    // Added by this program: whether the broadcast is open to viewers.
    WindowKey{"CheckBoxOnline", "Online", kCheckBoxOnline},
    WindowKey{"SpeedButton20", "Publish", kSpeedButton20},
};

// The dialogs: every key names exactly one component.
constexpr std::array<Names, 1> kSpSkinButton1 = {"spSkinButton1"};
// Arrays such as kSpSkinButton1 are reused by several windows; each window's list carries its own
// section name.
constexpr std::array<Names, 1> kSpSkinButton3 = {"spSkinButton3"};
constexpr std::array<Names, 1> kLabel1 = {"Label1"};
constexpr std::array<Names, 1> kLabel2 = {"Label2"};
constexpr std::array<Names, 1> kLabel3 = {"Label3"};
constexpr std::array<Names, 1> kLabel4 = {"Label4"};
constexpr std::array<Names, 1> kLabel5 = {"Label5"};
constexpr std::array<Names, 1> kSpeedButton11 = {"SpeedButton11"};
constexpr std::array<Names, 1> kSpeedButton17 = {"SpeedButton17"};
constexpr std::array<Names, 1> kSpeedButton18 = {"SpeedButton18"};
constexpr std::array<Names, 1> kCbWantPreview = {"cbWantPreview"};
constexpr std::array<Names, 1> kCbWantBitmaps = {"cbWantBitmaps"};
constexpr std::array<Names, 1> kCbWantDVAudio = {"cbWantDVAudio"};

// The window title goes through kCaptionKey, which names no widget.
constexpr std::array kForm2 = {
    WindowKey{kCaptionKey, "Options...", {}},
    WindowKey{"spSkinButton1", "Ok", kSpSkinButton1},
    WindowKey{"spSkinButton2", "Cancel", kSpSkinButton2},
    WindowKey{"spSkinGroupBox1", "Video compression", kSpSkinGroupBox1},
    WindowKey{"Label1", "Encoding bitrate", kLabel1},
    WindowKey{"Label2", "Key Frame Interval", kLabel2},
    WindowKey{"Label3", "Kbps", kLabel3},
    WindowKey{"Label4", "Send data port number", kLabel4},
    WindowKey{"Label5", "Language", kLabel5},
    WindowKey{"spSkinButton3", "Skin", kSpSkinButton3},
};

// These names must match TForm3: Label2, SpeedButton12 and SpeedButton13 come from its layout, and
// SpeedButton19 from its Export button.
constexpr std::array kForm3 = {
    WindowKey{kCaptionKey, "Recorder", {}},
    WindowKey{"spSkinButton1", "Ok", kSpSkinButton1},
    WindowKey{"spSkinButton2", "Cancel", kSpSkinButton2},
    WindowKey{"spSkinGroupBox1", "Record video and audio into file", kSpSkinGroupBox1},
    WindowKey{"Label2", "File name:", kLabel2},
    WindowKey{"SpeedButton12", "Start record", kSpeedButton12},
    WindowKey{"SpeedButton13", "Stop record", kSpeedButton13},
    WindowKey{"SpeedButton19", "Export...", kSpeedButton19},
};

// These names must match TForm5's layout: Label1, SpeedButton11, SpeedButton17 and SpeedButton18.
constexpr std::array kForm5 = {
    WindowKey{kCaptionKey, "File sender", {}},
    WindowKey{"spSkinButton1", "Ok", kSpSkinButton1},
    WindowKey{"spSkinButton2", "Cancel", kSpSkinButton2},
    WindowKey{"spSkinGroupBox1", "Video file source", kSpSkinGroupBox1},
    WindowKey{"Label1", "File name:", kLabel1},
    WindowKey{"SpeedButton11", "Browse...", kSpeedButton11},
    WindowKey{"SpeedButton17", "Start send", kSpeedButton17},
    WindowKey{"SpeedButton18", "Stop send", kSpeedButton18},
};

// Entries follow their own order, not the label numbers. A reader that pairs texts with keys by
// index, as TFormPublish does, sees them in this order.
constexpr std::array kFGraphConfig = {
    WindowKey{kCaptionKey, "Capture graph configuration", {}},
    WindowKey{"spSkinButton1", "Ok", kSpSkinButton1},
    WindowKey{"spSkinButton2", "Cancel", kSpSkinButton2},
    WindowKey{"cbWantPreview", "WantPreview", kCbWantPreview},
    WindowKey{"cbWantBitmaps", "WantBitmaps", kCbWantBitmaps},
    WindowKey{"cbWantDVAudio", "WantDVAudio", kCbWantDVAudio},
    WindowKey{"spSkinGroupBox1", " Capture Sources ", kSpSkinGroupBox1},
    WindowKey{"Label2", "Video", kLabel2},
    WindowKey{"Label3", "DV Resolution", kLabel3},
    WindowKey{"Label5", "recommended full", kLabel5},
    WindowKey{"Label4", "BitmapPixelFormat", kLabel4},
};

constexpr std::array<Names, 1> kLabelUrl = {"LabelUrl"};
constexpr std::array<Names, 1> kLabelKey = {"LabelKey"};
constexpr std::array<Names, 1> kLabelState = {"LabelState"};
// One key, ButtonStart1, covers all three row buttons.
constexpr std::array<Names, 3> kButtonStart = {"ButtonStart1", "ButtonStart2", "ButtonStart3"};
constexpr std::array<Names, 1> kCheckBoxHls = {"CheckBoxHls"};
constexpr std::array<Names, 1> kButtonHlsBrowse = {"ButtonHlsBrowse"};

// TFormPublish::showEvent finds the translated Start and Stop captions by the keys ButtonStart1
// and Stop. Stop names no widget, and TFormPublish reads its text directly.
constexpr std::array kFormPublish = {
    WindowKey{kCaptionKey, "Publish", {}},
    WindowKey{"spSkinButton1", "Close", kSpSkinButton1},
    WindowKey{"spSkinGroupBox1", "Send the broadcast to a streaming server", kSpSkinGroupBox1},
    WindowKey{"LabelUrl", "Server (rtmp://, rtmps://, srt://)", kLabelUrl},
    WindowKey{"LabelKey", "Stream key", kLabelKey},
    WindowKey{"LabelState", "State", kLabelState},
    WindowKey{"ButtonStart1", "Start", kButtonStart},
    WindowKey{"Stop", "Stop", {}},
    WindowKey{"spSkinGroupBox2", "HLS for a web server or CDN", kSpSkinGroupBox2},
    WindowKey{"CheckBoxHls", "Write HLS into this folder", kCheckBoxHls},
    WindowKey{"ButtonHlsBrowse", "Browse...", kButtonHlsBrowse},
};

constexpr std::array kAbout = {
    WindowKey{kCaptionKey, "About...", {}},
    WindowKey{"Button1", "Ok", kButton1},
};

// Section names equal the windows' object names: Form3 here matches TForm3's layout, and
// FormPublish matches the name TFormPublish sets.
const WindowKeyList kForm1List{"Form1", kForm1};
const WindowKeyList kForm2List{"Form2", kForm2};
const WindowKeyList kForm3List{"Form3", kForm3};
const WindowKeyList kForm5List{"Form5", kForm5};
const WindowKeyList kFGraphConfigList{"FGraphConfig", kFGraphConfig};
const WindowKeyList kAboutList{"FormQuillonTMAbout", kAbout};

const WindowKeyList kFormPublishList{"FormPublish", kFormPublish};
// The array's size, 7, must equal the number of lists. A new window's list has to be added here as
// well as given an accessor.
const std::array<const WindowKeyList*, 7> kAllLists = {&kForm1List,        &kForm2List, &kForm3List,      &kForm5List,
                                                       &kFGraphConfigList, &kAboutList, &kFormPublishList};

}  // namespace

// Each accessor returns a reference to a namespace-scope constant, valid for the whole run.
const WindowKeyList& Form1Keys() { return kForm1List; }
const WindowKeyList& Form2Keys() { return kForm2List; }
const WindowKeyList& Form3Keys() { return kForm3List; }
const WindowKeyList& Form5Keys() { return kForm5List; }
const WindowKeyList& FormPublishKeys() { return kFormPublishList; }
const WindowKeyList& FGraphConfigKeys() { return kFGraphConfigList; }
const WindowKeyList& FormQuillonTMAboutKeys() { return kAboutList; }

// The span views kAllLists in its order, Form1 first and FormPublish last.
std::span<const WindowKeyList* const> AllWindowKeyLists() { return kAllLists; }

}  // namespace halvora
