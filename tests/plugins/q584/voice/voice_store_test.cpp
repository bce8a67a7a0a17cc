// The voice prompt store in the local and external placements: listing,
// upload in blocks, allocation, erasing and the prompt count message.
#include <sys/stat.h>

#include <algorithm>

#include "platform/FileUtils.h"
#include "tests/common/TempFolder.h"
#include "tests/plugins/q584/voice/VoiceFixture.h"

TEST(VoiceNames, NumbersComeFromTheFirstFourHexDigits) {
  struct {
    const char* name;
    int32_t number;
  } cases[] = {{"0010.g711", 16},   {"00a1.g711", 161}, {"FFFF.g711", 65535}, {"readme.g711", -1},
               {"12.g711", -1},     {"0x10.g711", -1},  {"", -1},             {"12345.g711", 0x1234}};
  for (const auto& c : cases) EXPECT_EQ(TVoiceHolder::VoiceNumberOf(c.name), c.number) << c.name;
  EXPECT_EQ(TVoiceHolder::VoiceFileName(161), "00A1.g711");
  EXPECT_EQ(TVoiceHolder::VoiceFileName(0), "0000.g711");
}

TEST(VoiceNames, VoiceNumbersToCommaText) {
  const Bytes values = Hex("10 00 01 01 FF FF 07");  // the odd byte is no value
  EXPECT_EQ(TQ584SoftSwitch::VoiceNumbersToCommaText(values.data(), 7), "16,257,65535");
  EXPECT_EQ(TQ584SoftSwitch::VoiceNumbersToCommaText(nullptr, 0), "");
}

TEST(VoiceStore, LocalListingGivesBaseAndCount) {
  TVoiceWorld w;
  WriteText(w.Prompt("0011.g711"), "b");
  WriteText(w.Prompt("0010.g711"), "a");
  WriteText(w.Prompt("readme.g711"), "r");
  WriteText(w.Prompt("notes.txt"), "n");
  std::filesystem::create_directory(w.Prompt("0005.g711"));  // a folder is no prompt
  auto q = w.MakeSwitch();
  ASSERT_EQ(q->VoiceStore->GetVoiceCount(), 3);
  EXPECT_EQ(q->VoiceStore->GetBaseVoice(), 16);
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(16), w.Prompt("0010.g711"));
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(17), w.Prompt("0011.g711"));
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(18), "");
  // A voice without a file is an empty item of the list.
  EXPECT_EQ(q->VoiceStore->GetVoiceFileList("16,99,17"), w.Prompt("0010.g711") + ",," + w.Prompt("0011.g711"));

  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1310000300"});
  EXPECT_TRUE(w.Logged("#Q584 SYSTEM# >> msVoicesInSystem <Base=16,Count=3>"));
}

TEST(VoiceStore, MainProgramRunIsFollowedByTheVoices) {
  TVoiceWorld w;
  WriteText(w.Prompt("0040.g711"), "a");
  auto q = w.MakeSwitch();
  q->SetState(ppsLoader);
  w.Forget();
  q->SetState(ppsMainProgram);
  ASSERT_GE(w.sent.size(), 2u);
  EXPECT_EQ(w.sent[0][0], 27);
  EXPECT_EQ(w.SentHex()[1], "1340000100");
}

TEST(VoiceStore, UploadInBlocksIsAllocatedAsTheNextVoice) {
  TVoiceWorld w;
  WriteText(w.Prompt("0010.g711"), "a");
  WriteText(w.Prompt("0011.g711"), "b");
  auto q = w.MakeSwitch();
  w.Send(*q, "4C 01 00 00 00 41 42 43");
  EXPECT_TRUE(std::filesystem::exists(w.Prompt("HH00HH.tmp")));
  w.Send(*q, "4C 02 00 00 00 00 FF 44");
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120C", "120B1200"}));
  EXPECT_EQ(ReadText(w.Prompt("0012.g711")), std::string("ABC\0\xFF" "D", 6));
  EXPECT_FALSE(std::filesystem::exists(w.Prompt("HH00HH.tmp")));
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 3);
  EXPECT_FALSE(q->VoiceStore->UploadOpen());

  // The next upload starts a new file.
  w.Forget();
  w.Send(*q, "4C 03 00 00 00 5A");
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120B1300"}));
  EXPECT_EQ(ReadText(w.Prompt("0013.g711")), "Z");
}

// An upload takes no number that something in the folder holds: not where
// a prompt removed by hand leaves a gap in the list, not in placement 2,
// which lists nothing; past FFFF none is left, and the upload is refused
// and dropped.
TEST(VoiceStore, AnUploadReplacesNothingInTheFolder) {
  struct TCase {
    const char* name;
    int32_t holdMode;
    std::vector<std::string> present;
    const char* answer;
    const char* made;  // "": none
    const char* logged;
  };
  const TCase cases[] = {
      {"a gap", 0, {"0010.g711", "0012.g711"}, "120B1300", "0013.g711", ""},
      {"placement 2", 2, {"0000.g711"}, "120B0100", "0001.g711", ""},
      {"past FFFF",
       0,
       {"FFFE.g711", "FFFF.g711"},
       "128B0000",
       "",
       "#Q584 SYSTEM# Voice upload refused: the next voice number passes FFFF"},
      {"FFFF held",
       0,
       {"FFFC.g711", "FFFE.g711", "FFFF.g711"},
       "128B0000",
       "",
       "#Q584 SYSTEM# Voice upload refused: no voice number is free from FFFF up to FFFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVoiceWorld w;
    for (const std::string& name : c.present) WriteText(w.Prompt(name), "v");
    auto q = w.MakeSwitch(c.holdMode);
    // Placement 2 lists nothing, as after every upload there.
    q->RereadVoices();
    w.Send(*q, "4C 01 00 00 00 41");
    w.Send(*q, "4D");
    EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", c.answer}));
    for (const std::string& name : c.present) EXPECT_EQ(ReadText(w.Prompt(name)), "v") << name;
    std::vector<std::string> files = c.present;
    if (*c.made != '\0') {
      EXPECT_EQ(ReadText(w.Prompt(c.made)), "A");
      files.push_back(c.made);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesIn(w.voices.Path()), files);
    if (*c.logged != '\0') {
      EXPECT_TRUE(w.Logged(c.logged)) << ::testing::PrintToString(w.lines);
    }
  }
}

TEST(VoiceStore, AllocationWithoutUploadFails) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"128B0000"});
  EXPECT_EQ(FilesIn(w.voices.Path()), std::vector<std::string>{});
}

TEST(VoiceStore, UploadBeyondTheLimitIsRefusedAndDropped) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  q->VoiceStore->UploadLimit = 4;
  w.Send(*q, "4C 01 00 00 00 41 42 43");
  w.Send(*q, "4C 02 00 00 00 44 45");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "128C"}));
  EXPECT_TRUE(w.LoggedPart("Voice upload refused: 5 bytes exceed 4"));
  // The cut prompt never becomes a voice.
  EXPECT_FALSE(std::filesystem::exists(w.Prompt("HH00HH.tmp")));
  w.Forget();
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"128B0000"});
}

TEST(VoiceStore, UploadThatCannotBeWrittenFails) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  // The folder is gone and a file stands in its place.
  std::filesystem::remove_all(w.voices.Path());
  WriteText(w.voices.Path(), "not a folder");
  w.Send(*q, "4C 01 00 00 00 41");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"128C"});
  std::filesystem::remove(w.voices.Path());
}

// The upload and the new prompt are the program's own files: no link put at
// either name is written through (its target keeps what it held), and the
// prompt gets its own mode whatever the umask.
TEST(VoiceStore, NoLinkAtTheUploadOrThePromptIsWrittenThrough) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  TTempFolder other("muva-voice-other");
  const std::string elsewhere = other.Path() + "/elsewhere";
  WriteText(elsewhere, "kept");
  std::filesystem::create_symlink(elsewhere, w.Prompt("HH00HH.tmp"));
  w.Send(*q, "4C 01 00 00 00 41");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"128C"});
  EXPECT_EQ(ReadText(elsewhere), "kept");

  std::filesystem::remove(w.Prompt("HH00HH.tmp"));
  std::filesystem::create_symlink(elsewhere, w.Prompt("0000.g711"));
  const mode_t saved = umask(077);
  w.Forget();
  w.Send(*q, "4C 01 00 00 00 41");
  w.Send(*q, "4D");
  umask(saved);
  // What stands at a prompt's name is neither written through nor replaced:
  // the upload takes the next number.
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120B0100"}));
  EXPECT_EQ(ReadText(elsewhere), "kept");
  EXPECT_TRUE(std::filesystem::is_symlink(w.Prompt("0000.g711")));
  EXPECT_EQ(ReadText(w.Prompt("0001.g711")), "A");
  EXPECT_FALSE(std::filesystem::is_symlink(w.Prompt("0001.g711")));
  EXPECT_EQ(std::filesystem::status(w.Prompt("0001.g711")).permissions(), std::filesystem::perms(OwnFileMode));
}

TEST(VoiceStore, EraseDeletesPromptsAndSetsTheNextBase) {
  TVoiceWorld w;
  WriteText(w.Prompt("0010.g711"), "a");
  WriteText(w.Prompt("0011.g711"), "b");
  WriteText(w.Prompt("keep.txt"), "k");
  auto q = w.MakeSwitch();
  w.Send(*q, "4E 20 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1208"});
  EXPECT_EQ(FilesIn(w.voices.Path()), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 0);
  EXPECT_EQ(q->VoiceStore->GetBaseVoice(), 0);  // nothing listed

  w.Forget();
  w.Send(*q, "4C 01 00 00 00 41");
  w.Send(*q, "4D");
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120B2000", "1320000100"}));
  EXPECT_EQ(ReadText(w.Prompt("0020.g711")), "A");
}

TEST(VoiceStore, ExternalPlacementNamesFilesWithoutListing) {
  TVoiceWorld w;
  WriteText(w.Prompt("0010.g711"), "a");
  auto q = w.MakeSwitch(2);
  // The first listing is always the local one.
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 1);
  q->RereadVoices();
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1300000000"});
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(16), "0010.g711");
  EXPECT_EQ(q->VoiceStore->GetVoiceFileList("16,161"), "0010.g711,00A1.g711");
  EXPECT_EQ(q->VoiceStore->ServerIP, "127.0.0.1");

  w.Forget();
  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_TRUE(w.Logged("EXTERNAL VOICE PLACER SUCCESSFULLY STARTED"));
}

TEST(VoiceStore, VoiceReferences) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  TVoiceHolder& store = *q->VoiceStore;
  int32_t port = 0;
  EXPECT_EQ(store.CatchVoicePort(port), 512);
  EXPECT_EQ(port, 33279);
  EXPECT_EQ(store.CatchVoicePort(port), 513);
  EXPECT_TRUE(w.Logged("CATCH VOICE REF=513, PORT=33280"));
  EXPECT_TRUE(store.FreeVoicePort(512));
  EXPECT_TRUE(w.Logged("FREE VOICE REF=512, PORT=33279 - OK"));
  EXPECT_FALSE(store.FreeVoicePort(512));
  EXPECT_TRUE(w.Logged("FREE VOICE REF=512, PORT=33279 - FAIL"));
  // The smallest free one comes back first; the oldest in use stays first.
  EXPECT_EQ(store.CatchVoicePort(port), 512);
  EXPECT_EQ(store.GetFirstUsedRef(), 513);
  for (int i = 2; i < 512; ++i) store.CatchVoicePort(port);
  EXPECT_EQ(store.GetUsedRefCount(), 512);
  EXPECT_EQ(store.CatchVoicePort(port), -1);
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(w.Logged("CATCH VOICE REF=-1, PORT=-1"));
  // A lost link drops them all.
  q->ResetNodesRuntime();
  EXPECT_EQ(store.GetUsedRefCount(), 0);
}

TEST(VoiceStore, UnfinishedUploadIsDeletedWithThePlugin) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  w.Send(*q, "4C 01 00 00 00 41");
  ASSERT_TRUE(std::filesystem::exists(w.Prompt("HH00HH.tmp")));
  q.reset();
  EXPECT_FALSE(std::filesystem::exists(w.Prompt("HH00HH.tmp")));
}

TEST(VoiceStore, RecorderSetupAnswersRecorderReady) {
  TVoiceWorld w;
  auto q = w.MakeSwitch();
  w.Send(*q, "48");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1204"});
}
