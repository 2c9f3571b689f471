# Read by ctest after the engine's discovered tests (see cmake/zq-serial-tests.cmake): the
# microphone tests record the demo array for a set time and hold its length to one block, which a
# recording stopped late on a crowded machine misses, so they run alone.
set_tests_properties("ZqMicrophoneTestTest.ExternalPlaybackRecordsTheChirpsLengthAndClassifiesEveryMicrophone"
                     "ZqMicrophoneTestTest.PlaybackOffRecordsFiveSecondsWithoutThePlayer"
                     "ZqMicrophoneTestTest.TheCommandsTestTheSimulatedArrayWithTheInstalledChirpAndFindItsSilentChannel"
                     PROPERTIES RUN_SERIAL TRUE)
