// The editor's layout: global properties, the overlays' state groups and every control, in the
// order they are stacked (later controls lie above earlier ones; a parent comes before its
// children). Positions are in points.
var width = 1096;
var height = 632;

JSObject.setProperties({ "width": width, "Height": height });

JSObject.addUIStateGroup({ "name": "AboutOverlay", "states": ["Hidden", "Visible"] });
JSObject.addUIStateGroup({ "name": "SavePatchOverlay", "states": ["Hidden", "Visible"] });
JSObject.addUIStateGroup({ "name": "UpdateOverlay", "states": ["Hidden", "Visible"] });

// Main panel.
JSObject.addControl({ "type": "Image", "x": 0, "y": 0, "file_name": "Tollis Background.png",
    "image_defines_control_size": true });
JSObject.addControl({ "type": "multi_segmented_button", "param_identifier": "character", "component_id": "Character",
    "x": 792, "y": 104, "width": 256, "height": 152, "horizontal": true });
JSObject.addControl({ "type": "multi_segmented_button", "param_identifier": "kit", "component_id": "Drum Kit",
    "x": 48, "y": 104, "width": 256, "height": 152, "horizontal": true });
JSObject.addControl({ "type": "Slider", "param_identifier": "special", "x": 328, "y": 96, "width": 40, "height": 192,
    "images": { "file_name_sprite": "Drum Kit Tune Selector.png", "sprite_frames": 13 },
    "mouse_wheel_enabled": true, "sensitivity": 40 });
JSObject.addControl({ "type": "Slider", "param_identifier": "characteramount", "component_id": "characteramount",
    "x": 736, "y": 106, "width": 24, "height": 174,
    "images": { "file_name_sprite": "Slider Character Amount.png", "sprite_frames": 128 },
    "mouse_wheel_enabled": true, "sensitivity": 40 });
JSObject.addControl({ "type": "Knob", "param_identifier": "filter", "x": 480, "y": 232, "width": 56, "height": 72,
    "images": { "file_name_sprite": "Rotary Knob Bipolar White.png", "sprite_frames": 128 },
    "inverted": "true", "sensitivity": 40 });
JSObject.addControl({ "type": "Knob", "param_identifier": "reverb", "x": 560, "y": 232, "width": 56, "height": 72,
    "images": { "file_name_sprite": "Rotary Knob Linear White.png", "sprite_frames": 128 },
    "inverted": "true", "sensitivity": 40 });
JSObject.addControl({ "type": "tromlek_keyboard", "param_identifier": "phrase", "component_id": "tromlek_keyboard",
    "x": 48, "y": 397, "width": 1000, "height": 81, "low_key": 36, "high_key": 36 + 12 * 4 - 1,
    "black_height": 37, "black_width": 24, "white_width": 40 });
JSObject.addControl({ "type": "Slider", "param_identifier": "pitchwheel", "x": 93, "y": 276, "width": 166, "height": 24,
    "images": { "file_name_sprite": "Horizontal Slider Drum Kit Kick Snare.png", "sprite_frames": 128 },
    "alt_click_enabled": false, "mouse_action_enabled": true, "val_snap_on_mouseUp": 0,
    "direction": "horizontal", "sensitivity": 40 });
JSObject.addControl({ "type": "Slider", "param_identifier": "modhwheel", "x": 880, "y": 276, "width": 166, "height": 24,
    "images": { "file_name_sprite": "Slider Character Intensity.png", "sprite_frames": 128 },
    "alt_click_enabled": false, "mouse_action_enabled": true, "inverted": "true",
    "direction": "horizontal", "sensitivity": 40 });
JSObject.addControl({ "type": "label", "component_id": "InstrumentSelected", "x": 48, "y": 506, "width": 200,
    "height": 22, "font": "Poppins-SemiBold.ttf", "font_size": 22, "textAlign": "left", "textColor": "D8D8D9",
    "textColorPressed": "FFFFFF", "textColorDisabled": "D8D8D9", "text": "Instrument Selected" });

// The sixteen instrument sets, all at one place; the editor shows the selected one.
for (var i = 1; i <= 16; i++) {
    JSObject.addControl({ "type": "4StateToggle", "param_identifier": "mute" + i, "component_id": "mute" + i,
        "x": 302, "y": 568, "width": 52, "height": 48,
        "images": { "file_name_sprite": "Push Button Mute.png", "sprite_frames": 4 }, "text": "mute" });
    JSObject.addControl({ "type": "4StateToggle", "param_identifier": "solo" + i, "component_id": "solo" + i,
        "x": 362, "y": 568, "width": 52, "height": 48,
        "images": { "file_name_sprite": "Push Button Solo.png", "sprite_frames": 4 }, "text": "Solo" });
    JSObject.addControl({ "type": "Knob", "param_identifier": "volume" + i, "component_id": "volume" + i,
        "x": 60, "y": 544, "width": 56, "height": 72,
        "images": { "file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128 }, "sensitivity": 40 });
    JSObject.addControl({ "type": "Knob", "param_identifier": "decay" + i, "component_id": "decay" + i,
        "x": 140, "y": 544, "width": 56, "height": 72,
        "images": { "file_name_sprite": "Rotary Knob Linear Cyan.png", "sprite_frames": 128 },
        "inverted": "true", "sensitivity": 40 });
    JSObject.addControl({ "type": "Knob", "param_identifier": "tune" + i, "component_id": "tune" + i,
        "x": 220, "y": 544,
        "images": { "file_name_sprite": "Rotary Knob Bipolar Cyan.png", "sprite_frames": 128 },
        "inverted": "true", "sensitivity": 40 });
}

JSObject.addControl({ "type": "4StateToggle", "param_identifier": "latch", "x": 522, "y": 568, "width": 52,
    "height": 48, "images": { "file_name_sprite": "Pusch Button Latch.png" } });
JSObject.addControl({ "type": "Knob", "param_identifier": "speed", "x": 607, "y": 552, "width": 42, "height": 40,
    "images": { "file_name_sprite": "Rotary Knob Stepped.png", "sprite_frames": 3 },
    "inverted": "true", "sensitivity": 40 });
JSObject.addControl({ "type": "Knob", "param_identifier": "swing", "x": 680, "y": 544, "width": 56, "height": 72,
    "images": { "file_name_sprite": "Rotary Knob Linear White.png", "sprite_frames": 127 },
    "inverted": "true", "sensitivity": 40 });
JSObject.addControl({ "type": "Knob", "param_identifier": "volume", "x": 980, "y": 544, "width": 56, "height": 72,
    "images": { "file_name_sprite": "Rotary Knob Linear White.png", "sprite_frames": 127 },
    "inverted": "true", "sensitivity": 40 });

// Menu bar and style selector.
JSObject.addControl({ "type": "patch_loader", "component_id": "patch_loader", "x": 240, "y": 12, "width": 139,
    "height": 16, "font": "Poppins-Regular.ttf", "font_size": 16, "textAlign": "right", "textColor": "D8D8D9" });
JSObject.addControl({ "type": "image_button", "x": 404, "y": 13, "width": 8, "height": 14,
    "images": { "file_name_sprite": "Icon Previous Preset.png", "sprite_frames": 2 }, "action": "prev_preset" });
JSObject.addControl({ "type": "image_button", "x": 444, "y": 13, "width": 8, "height": 14,
    "images": { "file_name_sprite": "Icon Next Preset.png", "sprite_frames": 2 }, "action": "next_preset" });
JSObject.addControl({ "type": "state_trigger_button", "identifier": "open_about_button", "x": 1017, "y": 9,
    "width": 22, "height": 22, "images": { "file_name_sprite": "Icon Info.png", "sprite_frames": 2 }, "text": "",
    "ui_state_trigger": { "group_name": "AboutOverlay", "states": ["Visible"] } });
JSObject.addControl({ "type": "update_button", "identifier": "check_update_button", "x": 977, "y": 9, "width": 22,
    "height": 22, "images": { "file_name_sprite": "Icon Notification.png", "sprite_frames": 3 }, "text": "",
    "ui_state_trigger": { "group_name": "UpdateOverlay", "states": ["Visible"] } });
JSObject.addControl({ "type": "label", "component_id": "savebutton", "x": 499, "y": 12, "width": 29, "height": 16,
    "font": "Poppins-Regular.ttf", "font_size": 16, "text_justification": "right", "textColor": "D8D8D9",
    "textColorPressed": "FFFFFF", "textColorDisabled": "D8D8D9", "text": "Save", "action": "save_patch" });
JSObject.addControl({ "type": "label", "x": 548, "y": 12, "width": 57, "height": 16,
    "font": "Poppins-Regular.ttf", "font_size": 16, "text_justification": "right", "textColor": "D8D8D9",
    "textColorPressed": "FFFFFF", "textColorDisabled": "D8D8D9", "text": "Save as...",
    "action": "open_patch_saver" });
JSObject.addControl({ "type": "ComboBox", "param_identifier": "style", "x": 759, "y": 342, "width": 200,
    "height": 16, "style": "simple_combobox_style", "textColor": "D8D8D9" });
JSObject.addControl({ "type": "previous_button", "param_identifier": "style", "x": 984, "y": 341, "width": 8,
    "height": 14, "images": { "file_name_sprite": "Icon Previous Preset.png", "sprite_frames": 2 } });
JSObject.addControl({ "type": "next_button", "param_identifier": "style", "x": 1024, "y": 341, "width": 8,
    "height": 14, "images": { "file_name_sprite": "Icon Next Preset.png", "sprite_frames": 2 } });
JSObject.addControl({ "type": "update_overlay",
    "ui_state_group": { "name": "UpdateOverlay", "visible_in_states": ["Visible"] } });

// About overlay: a full-window backdrop that closes it when clicked, a centred panel, its contents.
var outlineButton = function (x, y, w, text) {
    return { "type": "label", "x": x, "y": y, "width": w, "height": 32, "font": "poppinssemibold_ttf",
        "font_size": 16, "border": 2, "cornerRadius": 16, "textColor": "B4B4B7", "borderColor": "B4B4B7",
        "backgroundColor": "00000000",
        "pressedColors": { "textColor": "A3B4B4B7", "borderColor": "A3B4B4B7", "backgroundColor": "00000000" },
        "text": text };
};
var filledButton = function (x, y, w, text) {
    return { "type": "label", "x": x, "y": y, "width": w, "height": 32, "font": "poppinssemibold_ttf",
        "font_size": 16, "border": 2, "cornerRadius": 16, "textColor": "31313A", "borderColor": "B4B4B7",
        "backgroundColor": "B4B4B7",
        "pressedColors": { "textColor": "A331313A", "borderColor": "00B4B4B7", "backgroundColor": "A3B4B4B7" },
        "text": text };
};
var inPanel = function (entry, parent, id) {
    entry["parent_component_id"] = parent;
    if (id != "")
        entry["component_id"] = id;
    return entry;
};

JSObject.addControl({ "type": "label", "identifier": "about_overlay_container", "x": 0, "y": 0, "width": width,
    "height": height, "backgroundColor": "CC15151F",
    "ui_state_group": { "name": "AboutOverlay", "visible_in_states": ["Visible"] },
    "ui_state_trigger": { "group_name": "AboutOverlay", "states": ["Hidden"] } });
JSObject.addControl({ "type": "label", "identifier": "about_overlay", "x": (width - 590) / 2,
    "y": (height - 515) / 2, "width": 590, "height": 515, "parent_component_id": "about_overlay_container",
    "cornerRadius": 4, "backgroundColor": "31313A" });
var about = "about_overlay_container/about_overlay";
JSObject.addControl({ "type": "Image", "x": 195, "y": 108, "parent_component_id": about,
    "file_name": "About Tollis Logo.png", "image_defines_control_size": true });
JSObject.addControl({ "type": "state_trigger_button", "identifier": "open_about_button", "x": 20, "y": 20,
    "width": 22, "height": 22, "parent_component_id": about, "file_name_image": "Icon Close.png",
    "file_name_image_pressed": "Icon Close Pressed.png", "text": "",
    "ui_state_trigger": { "group_name": "AboutOverlay", "states": ["Hidden"] } });
JSObject.addControl({ "type": "label", "x": 0, "y": 80, "width": 590, "height": 1, "parent_component_id": about,
    "backgroundColor": "23232C" });
JSObject.addControl({ "type": "label", "x": 155, "y": 20, "width": 280, "height": 40, "parent_component_id": about,
    "font": "poppinssemibold_ttf", "font_size": 26, "textAlign": "center", "textColor": "B4B4B7", "text": "About" });
JSObject.addControl({ "type": "label", "component_id": "about_name_lbl", "x": 40, "y": 266, "width": 280,
    "height": 30, "parent_component_id": about, "font": "poppinsregular_ttf", "font_size": 16, "textAlign": "left",
    "textColor": "B4B4B7", "escapeVariables": true, "text": "$NAME" });
JSObject.addControl({ "type": "label", "x": 40, "y": 291, "width": 280, "height": 30, "parent_component_id": about,
    "font": "poppinsregular_ttf", "font_size": 16, "textAlign": "left", "textColor": "B4B4B7",
    "escapeVariables": true, "text": "Version $VERSION / Build: $OS$BUILD / $BITbit" });
JSObject.addControl(inPanel(outlineButton(40, 442, 216, "ACKNOWLEDGMENTS"), about, "show_acknowledgments_btn"));
JSObject.addControl(inPanel(outlineButton(334, 442, 216, "LICENSE AGREEMENT"), about, "show_license_agreement_btn"));
JSObject.addControl(inPanel(filledButton(334, 266, 220, "VISIT PRODUCT SITE"), about, "visit_website_btn"));
JSObject.addControl(inPanel(filledButton(334, 314, 220, "CONTACT SUPPORT"), about, "contact_support_btn"));
JSObject.addControl(inPanel(filledButton(334, 362, 220, "READ USER MANUAL"), about, "show_user_manual_btn"));

// Save overlay (the patch saver): a full-window backdrop that closes it, a centred panel, its contents.
JSObject.addControl({ "type": "label", "identifier": "save_overlay_container", "x": 0, "y": 0, "width": width,
    "height": height, "backgroundColor": "CC15151F",
    "ui_state_group": { "name": "SavePatchOverlay", "visible_in_states": ["Visible"] },
    "action": "close_patch_saver" });
JSObject.addControl({ "type": "label", "identifier": "save_overlay", "x": (width - 360) / 2,
    "y": (height - 410) / 2, "width": 360, "height": 410, "parent_component_id": "save_overlay_container",
    "cornerRadius": 4, "backgroundColor": "31313A" });
var saver = "save_overlay_container/save_overlay";
JSObject.addControl({ "type": "label", "x": 40, "y": 20, "width": 280, "height": 40, "parent_component_id": saver,
    "font": "poppinssemibold_ttf", "font_size": 26, "textAlign": "center", "textColor": "B4B4B7",
    "text": "SAVE PRESET" });
JSObject.addControl({ "type": "label", "x": 0, "y": 80, "width": 360, "height": 1, "parent_component_id": saver,
    "backgroundColor": "23232C" });
JSObject.addControl({ "type": "label", "x": 40, "y": 125, "width": 280, "height": 40, "parent_component_id": saver,
    "textAlign": "center", "textColor": "B4B4B7", "escapeVariables": true, "font": "poppinssemibold_ttf",
    "font_size": 16, "text": "Your preset will be saved in\nthe custom library of $NAME." });
JSObject.addControl({ "type": "label", "component_id": "save_patch_error", "x": 40, "y": 303, "width": 280,
    "height": 26, "parent_component_id": saver, "font": "poppinssemibold_ttf", "font_size": 16,
    "textColor": "FF0000", "textAlign": "left", "text": "" });
JSObject.addControl({ "type": "label", "component_id": "save_patch_char_counter", "x": 40, "y": 155, "width": 280,
    "height": 26, "parent_component_id": saver, "font": "poppinssemibold_ttf", "font_size": 16,
    "textAlign": "right", "textColor": "B4B4B7", "text": "" });
JSObject.addControl({ "type": "label", "x": 40, "y": 195, "width": 280, "height": 26, "parent_component_id": saver,
    "font": "poppinssemibold_ttf", "font_size": 16, "textAlign": "left", "textColor": "B4B4B7", "text": "NAME" });
JSObject.addControl({ "type": "label", "x": 40, "y": 225, "width": 280, "height": 32, "parent_component_id": saver,
    "backgroundColor": "23232C", "cornerRadius": 2 });
JSObject.addControl({ "type": "label", "x": 40, "y": 226, "width": 280, "height": 32, "parent_component_id": saver,
    "backgroundColor": "282831", "cornerRadius": 2 });
JSObject.addControl({ "type": "textbox", "component_id": "save_patch_name", "x": 45, "y": 231, "width": 270,
    "height": 26, "parent_component_id": saver, "border": 0, "textColor": "B4B4B7", "activeTextColor": "000000",
    "font": "poppinsregular_ttf", "font_size": 16, "backgroundColor": "00000000",
    "focusedOutlineColor": "00000000", "highlightColor": "AAAAAA", "image_defines_control_size": true });
var cancel = inPanel(outlineButton(40, 339, 120, "CANCEL"), saver, "");
cancel["action"] = "close_patch_saver";
JSObject.addControl(cancel);
var save = inPanel(filledButton(200, 339, 120, "SAVE"), saver, "");
save["action"] = "save_patch_as";
JSObject.addControl(save);
