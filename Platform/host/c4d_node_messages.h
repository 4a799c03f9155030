#pragma once
// Stand-in of the host SDK: the node messages that tags and objects answer,
// with the data each message carries.
#include "c4d_baselist.h"
#include "c4d_general.h"

enum : Int32 {
  // A button (or another command entry) of the node's parameter panel was
  // pressed; data: DescriptionCommand.
  MSG_DESCRIPTION_COMMAND = 18,
  // A parameter was set; data: DescriptionPostSetValue.
  MSG_DESCRIPTION_POSTSETPARAMETER = 19,
  // A document event; data: DocumentInfoData.
  MSG_DOCUMENTINFO = 1001078,
  // The node may give its own icon; data: GetCustomIconData.
  MSG_GETCUSTOMICON = 1001090,
};

// Sub-types of MSG_DOCUMENTINFO.
enum : Int32 {
  MSG_DOCUMENTINFO_TYPE_LOAD = 1001,
  MSG_DOCUMENTINFO_TYPE_SAVE_AFTER = 1004,
};

struct DescriptionCommand {
  DescID id;
};

struct DescriptionPostSetValue {
  const DescID* descid = nullptr;
  Bool user_interaction = false;
};

struct DocumentInfoData {
  Int32 type = 0;
  BaseDocument* doc = nullptr;
  // The document's file (the file it was loaded from or saved to).
  Filename filename;
};

struct GetCustomIconData {
  IconData* dat = nullptr;
  Bool filled = false;
};
