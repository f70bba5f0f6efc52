// A C# host through the README's P/Invoke declarations (compiled together with them): greets the
// other host until greeted, then asks the controller about it.
// Usage: mono CSharpHost.exe <own app id> <other app id>
using System;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

public static class CSharpHost {
    static int greeted;
    static readonly PellixWrapper.HostMessageCallback OnMessage = message => {
        HostMessage m = Marshal.PtrToStructure<HostMessage>(message);
        Console.WriteLine("greeted by " + m.appId + " " + m.appVersion + " type=" + m.type + " payload=" + m.payload);
        Console.Out.Flush();
        Interlocked.Exchange(ref greeted, 1);
        return 0;
    };
    static int logLines;
    static readonly PellixWrapper.HostLogCallback OnLog = (level, module, category, c1, c2, format) => {
        if (module == "PellixWrapper") Interlocked.Increment(ref logLines);
        return 0;
    };

    public static int Main(string[] args) {
        string self = args[0], other = args[1];
        if (PellixWrapper.initializePellix(OnLog, self, OnMessage) != 0) return 3;
        HostMessage m = new HostMessage {
            type = "pellix.SuiteMessage.Hello", payload = "{\"from\":\"C# \u00e9\u4e16\"}",
            appId = other, appVersion = "", broadcast = false };
        for (int i = 0; i < 400 && Volatile.Read(ref greeted) == 0; ++i) {
            if (PellixWrapper.sendMessage(ref m) != 0) return 4;
            Thread.Sleep(50);
        }
        PellixWrapper.sendMessage(ref m);
        if (m.appId != other) return 5;  // the library leaves the host's record as it was

        bool running = PellixWrapper.isAppRunning(other);
        int pid = PellixWrapper.getProcessId(other);
        uint length = PellixWrapper.getAppPathLen(other);
        StringBuilder path = new StringBuilder((int)length + 1);
        int capacity = (int)length + 1;
        PellixWrapper.getAppPath(other, path, ref capacity);
        bool installed = PellixWrapper.isAppInstalled(other);
        bool option = false;
        bool launched = PellixWrapper.launchApp(other, ref option, "");
        Console.WriteLine("running=" + running + " pid=" + pid + " installed=" + installed + " launched=" + launched +
                          " path=" + path + " logged=" + (Volatile.Read(ref logLines) > 0));
        PellixWrapper.closePellix();
        return Volatile.Read(ref greeted) == 1 ? 0 : 1;
    }
}
