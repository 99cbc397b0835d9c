// Client service of the application object: the receive filter, the
// handler registration and the notices pushed from the idle handler.
#include "InstrumentInterface.h"
#include "LogFile.h"
#include "MyApp.h"
#include "MyMemoryBlock.h"
#include "PostOffice.h"

void MyApp::ReceiveFunction(TALVEXEvent& event) {
    if (MyApp* app = MyApp::Instance()) app->Receive(event);
}

void MyApp::Receive(TALVEXEvent& event) {
    PostOffice& postOffice = PostOffice::Instance();
    const int n = postOffice.NumberOfCommand(event);
    LogFile::Instance().WriteLog("-> " + event.GetSource(), "Communication");
    if (!mInstrumentManager.IsConnected() && n >= 8 && n <= 42 && n != 13) {
        MyMemoryBlock answer;
        answer << static_cast<unsigned char>(1);
        postOffice.Answer(event, answer);
        return;
    }
    postOffice.CommunicationReceiveFunction(event);
}

void MyApp::RegisterLinks() {}

void MyApp::RegisterDeviceLinks() {}

void MyApp::IdleHdl() {}

unsigned char MyApp::GetDeviceState() {
    std::shared_ptr<InstrumentInterface> instrument = GetInstrument();
    if (!instrument) return 2;
    return static_cast<unsigned char>(instrument->GetStatus());
}

void MyApp::BroadcastDeviceState() {}
