<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>AlertCenter</name>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
    <message>
        <source>摄像头%1（%2）</source>
        <translation>Camera %1 (%2)</translation>
    </message>
    <message>
        <source>%1发现移动</source>
        <translation>%1: motion detected</translation>
    </message>
    <message>
        <source>%1 起画面中有移动。点击查看录像回放。</source>
        <translation>Motion in the picture since %1. Click to see the recording.</translation>
    </message>
    <message>
        <source>%1信号中断</source>
        <translation>%1: signal lost</translation>
    </message>
    <message>
        <source>%1 起收不到画面，正在重新连接。</source>
        <translation>No picture since %1; reconnecting.</translation>
    </message>
    <message>
        <source>%1信号恢复</source>
        <translation>%1: signal restored</translation>
    </message>
    <message>
        <source>%1 起又收到画面，继续录像。</source>
        <translation>Receiving pictures again since %1; recording continues.</translation>
    </message>
</context>
<context>
    <name>AlertOptionsDialog</name>
    <message>
        <source>提醒设置</source>
        <translation>Alerts</translation>
    </message>
    <message>
        <source>发现移动、信号中断或恢复时在桌面上提醒，并在托盘图标上标出（每个摄像头每分钟最多一次）</source>
        <translation>Show a desktop notification and mark the tray icon when there is motion or a signal is lost or restored (at most once a minute per camera)</translation>
    </message>
    <message>
        <source>提醒时播放提示音</source>
        <translation>Play a sound with each alert</translation>
    </message>
    <message>
        <source>每个事件运行的程序：</source>
        <translation>Program to run for each event:</translation>
    </message>
    <message>
        <source>（不运行程序）</source>
        <translation>(no program)</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>最长运行：</source>
        <translation>Time limit:</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>程序得到的参数依次是：摄像头号、摄像头名称、事件（motion-start、motion-end、signal-lost、signal-back）、开始时间、结束时间（如 2016-05-01T14:03:22+08:00）。程序直接启动，不经过命令行解释器。</source>
        <translation>The program gets these arguments, in this order: the camera number, the camera name, the event (motion-start, motion-end, signal-lost, signal-back), the start time and the end time (e.g. 2016-05-01T14:03:22+08:00). It is started directly, never through a shell.</translation>
    </message>
    <message>
        <source>选择事件程序</source>
        <translation>Choose the event program</translation>
    </message>
    <message>
        <source>“%1”不是可以运行的程序。</source>
        <translation>“%1” is not a program that can be run.</translation>
    </message>
</context>
<context>
    <name>CLumvexApp</name>
    <message>
        <source>本软件已经在运行（可能在后台录像），不能同时运行两个，以免录像文件互相覆盖。</source>
        <translation>Lumvex is already running (perhaps recording in the background). Only one copy can run at a time, so that recordings do not overwrite each other.</translation>
    </message>
</context>
<context>
    <name>CLumvexDlg</name>
    <message>
        <source>操作&amp;O</source>
        <translation>&amp;Actions</translation>
    </message>
    <message>
        <source>开始监控录像</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止监控录像</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>没有正在进行的监控录像，无需停止。</source>
        <translation>Nothing is being recorded, so there is nothing to stop.</translation>
    </message>
    <message>
        <source>拍取照片</source>
        <translation>Snapshot</translation>
    </message>
    <message>
        <source>录像回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>打开录像文件夹</source>
        <translation>Open recording folder</translation>
    </message>
    <message>
        <source>窗口置顶</source>
        <translation>Keep window on top</translation>
    </message>
    <message>
        <source>最小化到托盘</source>
        <translation>Minimize to tray</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>设置&amp;S</source>
        <translation>&amp;Settings</translation>
    </message>
    <message>
        <source>选项               </source>
        <translation>Options…</translation>
    </message>
    <message>
        <source>提醒设置…</source>
        <translation>Alerts…</translation>
    </message>
    <message>
        <source>帮助&amp;H</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>查看帮助文件</source>
        <translation>View help</translation>
    </message>
    <message>
        <source>访问官方博客</source>
        <translation>Visit the official blog</translation>
    </message>
    <message>
        <source>官方博客</source>
        <translation>official blog</translation>
    </message>
    <message>
        <source>反馈留言</source>
        <translation>Send feedback</translation>
    </message>
    <message>
        <source>关于 Lumvex(&amp;A)...</source>
        <translation>&amp;About Lumvex…</translation>
    </message>
    <message>
        <source>更新软件</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>开始录像</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>停止录像</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>选项设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>查看帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>视频保存文件夹：%1</source>
        <translation>Recording folder: %1</translation>
    </message>
    <message numerus="yes">
        <source>
正在录像：%n个摄像头</source>
        <translation>
            <numerusform>
Recording %n camera</numerusform>
            <numerusform>
Recording %n cameras</numerusform>
        </translation>
    </message>
    <message>
        <source>
最近%1分钟有移动：%2</source>
        <translation>
Motion in the last %1 min: %2</translation>
    </message>
    <message>
        <source>、</source>
        <comment>between camera names</comment>
        <translation>, </translation>
    </message>
    <message>
        <source>
未在录像</source>
        <translation>
Not recording</translation>
    </message>
    <message numerus="yes">
        <source>
有%n条新提醒（移动、信号中断或恢复）</source>
        <translation>
            <numerusform>
%n new alert</numerusform>
            <numerusform>
%n new alerts</numerusform>
        </translation>
    </message>
    <message>
        <source>没有勾选摄像头，没有开始录像。</source>
        <translation>No camera was ticked, so recording has not started.</translation>
    </message>
    <message>
        <source>单独显示：%1（再次双击画面返回多画面）</source>
        <translation>Showing %1 alone (double-click the picture again to see every camera)</translation>
    </message>
    <message>
        <source>显示全部摄像头</source>
        <translation>Showing every camera</translation>
    </message>
    <message>
        <source>取消窗口置顶</source>
        <translation>Stop keeping window on top</translation>
    </message>
    <message>
        <source>没有正在录像的摄像头，无法拍照。请先开始监控录像。</source>
        <translation>No camera is recording, so no snapshot can be taken. Start recording first.</translation>
    </message>
    <message>
        <source>无法打开录像文件夹：%1</source>
        <translation>Cannot open the recording folder: %1</translation>
    </message>
    <message>
        <source>还没有取得%1的网址：请先点击“更新软件”取得最新信息。</source>
        <translation>The address of the %1 is not known yet: click “Check for updates” first to get the latest information.</translation>
    </message>
    <message>
        <source>无法打开%1：%2。</source>
        <translation>Cannot open the %1: %2.</translation>
    </message>
    <message>
        <source>侦测与录像设置…</source>
        <translation>Detection and recording settings…</translation>
    </message>
    <message>
        <source>查看这个摄像头的录像</source>
        <translation>Play this camera&apos;s recordings</translation>
    </message>
    <message>
        <source>设置已保存。要让它现在生效，需要重新开始监控录像（每个摄像头各开始一个新的录像文件）。
现在重新开始吗？</source>
        <translation>The settings are saved. To apply them now, recording must start again (each camera starts a new recording file).
Start again now?</translation>
    </message>
    <message>
        <source>摄像头设置已保存，下次开始监控录像时生效。</source>
        <translation>Camera settings saved; they apply the next time recording starts.</translation>
    </message>
    <message>
        <source>摄像头设置已生效，录像已重新开始。</source>
        <translation>Camera settings applied; recording has started again.</translation>
    </message>
    <message>
        <source>当前版本已经是最新!</source>
        <translation>You have the latest version.</translation>
    </message>
    <message>
        <source>发现有更新的版本，请到官网下载最新版本!</source>
        <translation>A newer version is available. Please download it from the official website.</translation>
    </message>
    <message>
        <source>帮助页面</source>
        <translation>help page</translation>
    </message>
    <message>
        <source>无法打开帮助：%1</source>
        <translation>Cannot open the help: %1</translation>
    </message>
    <message>
        <source>%1
版本 %2</source>
        <translation>%1
Version %2</translation>
    </message>
    <message>
        <source>正在录像，确定要停止录像并退出吗？</source>
        <translation>Recording is in progress. Stop recording and quit?</translation>
    </message>
    <message>
        <source>不再询问</source>
        <translation>Don&apos;t ask again</translation>
    </message>
    <message>
        <source>反馈留言</source>
        <comment>the page, in a sentence</comment>
        <translation>feedback page</translation>
    </message>
</context>
<context>
    <name>COptionsDlg</name>
    <message numerus="yes">
        <source> 天</source>
        <comment>after a number of days</comment>
        <translation>
            <numerusform> day</numerusform>
            <numerusform> days</numerusform>
        </translation>
    </message>
    <message>
        <source>选项设置</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>监控预览窗布局</source>
        <translation>Preview layout</translation>
    </message>
    <message>
        <source>行：</source>
        <translation>Rows:</translation>
    </message>
    <message>
        <source>列：</source>
        <translation>Columns:</translation>
    </message>
    <message>
        <source>只有一个摄像头时使用默认的1*1布局即可!</source>
        <translation>With one camera, the default 1x1 layout is all you need.</translation>
    </message>
    <message>
        <source>保持画面比例</source>
        <translation>Keep aspect ratio</translation>
    </message>
    <message>
        <source>画面按摄像头的宽高比显示，空出的部分留黑边；不勾选时画面拉伸填满格子</source>
        <translation>Pictures keep the camera&apos;s proportions, with black bars where space is left; unticked, they are stretched to fill their cells</translation>
    </message>
    <message>
        <source>录像设置</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>录像保存目录：</source>
        <translation>Recording folder:</translation>
    </message>
    <message>
        <source>录像帧率FPS：</source>
        <translation>Recording frame rate (FPS):</translation>
    </message>
    <message>
        <source>（帧率越大录像播放速度越快，反之越慢，建议值：5~30）</source>
        <translation>(A higher rate makes recordings play faster, a lower one slower; 5 to 30 is recommended)</translation>
    </message>
    <message>
        <source>按实际时间录像（自动补帧或丢帧）</source>
        <translation>Record in real time (repeat or drop frames as needed)</translation>
    </message>
    <message>
        <source>显示视频设备选择框</source>
        <translation>Show the camera selection</translation>
    </message>
    <message>
        <source>录像的时候显示时间标签</source>
        <translation>Stamp the time on recordings</translation>
    </message>
    <message>
        <source>分段录像，单个录像文件时长：</source>
        <translation>Split recordings into files of:</translation>
    </message>
    <message>
        <source>磁盘空间不足时自动删除最早的录像</source>
        <translation>Delete the oldest recordings when the disk is nearly full</translation>
    </message>
    <message>
        <source>录像保存天数：</source>
        <translation>Keep recordings for:</translation>
    </message>
    <message>
        <source>不限（直到磁盘满）</source>
        <translation>No limit (until the disk is full)</translation>
    </message>
    <message>
        <source>超过天数的录像自动删除（按录像最后画面的日期算，今天不算在内）</source>
        <translation>Older recordings are deleted automatically (counted from the day of their last picture, today not included)</translation>
    </message>
    <message>
        <source>有移动或人脸的录像多保存：</source>
        <translation>Keep recordings with motion or faces longer by:</translation>
    </message>
    <message>
        <source>正在录像时退出软件先询问</source>
        <translation>Ask before quitting while recording</translation>
    </message>
    <message>
        <source>监控设置</source>
        <translation>Detection</translation>
    </message>
    <message>
        <source>启用移动侦测</source>
        <translation>Enable motion detection</translation>
    </message>
    <message>
        <source>灵敏度：</source>
        <translation>Sensitivity:</translation>
    </message>
    <message>
        <source>（只报大的移动）</source>
        <translation> (large movements only)</translation>
    </message>
    <message>
        <source>（最灵敏）</source>
        <translation> (most sensitive)</translation>
    </message>
    <message>
        <source>（默认）</source>
        <translation> (default)</translation>
    </message>
    <message>
        <source>启用人脸识别</source>
        <translation>Enable face detection</translation>
    </message>
    <message>
        <source>启动设置</source>
        <translation>Startup</translation>
    </message>
    <message>
        <source>开机自动运行软件</source>
        <translation>Start the program when I log in</translation>
    </message>
    <message>
        <source>运行时隐藏窗口</source>
        <translation>Hide the window at start</translation>
    </message>
    <message>
        <source>软件启动后自动开始监控录像</source>
        <translation>Start recording when the program starts</translation>
    </message>
    <message>
        <source>界面语言：</source>
        <translation>Interface language:</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System default</translation>
    </message>
    <message>
        <source>（重新启动软件后生效）</source>
        <translation>(takes effect when the program restarts)</translation>
    </message>
    <message numerus="yes">
        <source>检测到您有%n个视频设备，请设置行列数：</source>
        <translation>
            <numerusform>%n camera found. Set the rows and columns:</numerusform>
            <numerusform>%n cameras found. Set the rows and columns:</numerusform>
        </translation>
    </message>
    <message>
        <source>不分段</source>
        <translation>Don&apos;t split</translation>
    </message>
    <message numerus="yes">
        <source>%n 小时</source>
        <translation>
            <numerusform>%n hour</numerusform>
            <numerusform>%n hours</numerusform>
        </translation>
    </message>
    <message>
        <source>“%1”请输入一个整数。</source>
        <translation>Please enter a whole number for “%1”.</translation>
    </message>
    <message>
        <source>行</source>
        <translation>Rows</translation>
    </message>
    <message>
        <source>列</source>
        <translation>Columns</translation>
    </message>
    <message>
        <source>录像帧率FPS</source>
        <translation>Recording frame rate (FPS)</translation>
    </message>
    <message>
        <source>点击“确定”后，将在 %1 创建桌面的自动启动项，以后每次登录桌面时本软件会自动运行。
如果在桌面的“启动应用程序”（或“会话和启动”）设置中关闭了这一项，或者所用的窗口管理器不执行自动启动项，软件就不会自动运行。</source>
        <translation>When you click “OK”, a desktop autostart entry is created at %1, and the program starts every time you log in to the desktop.
If this entry is switched off in the desktop&apos;s “Startup Applications” (or “Session and Startup”) settings, or your window manager does not run autostart entries, the program does not start by itself.</translation>
    </message>
    <message>
        <source>选项配置将在下次开始录像时生效!</source>
        <translation>The options apply the next time recording starts.</translation>
    </message>
</context>
<context>
    <name>CPathDialog</name>
    <message>
        <source>请选择你要保存录像的目录</source>
        <translation>Choose the folder to save recordings in</translation>
    </message>
    <message>
        <source>文件夹：

%1

不是有效的文件夹名，请重新输入。</source>
        <translation>The folder name

%1

is not valid. Please enter another one.</translation>
    </message>
    <message>
        <source>文件夹：

%1

无法创建，请检查路径和权限。</source>
        <translation>The folder

%1

cannot be created. Please check the path and the permissions.</translation>
    </message>
    <message>
        <source>文件夹：

%1

不存在。要创建这个文件夹吗？</source>
        <translation>The folder

%1

does not exist. Do you want to create it?</translation>
    </message>
</context>
<context>
    <name>CSelectDevDlg</name>
    <message>
        <source>请选择视频设备</source>
        <translation>Select cameras</translation>
    </message>
    <message>
        <source>摄像头列表</source>
        <translation>Cameras</translation>
    </message>
    <message>
        <source>设置摄像头属性</source>
        <translation>Set properties</translation>
    </message>
    <message>
        <source>摄像头属性</source>
        <translation>Properties</translation>
    </message>
    <message>
        <source>添加网络摄像头…</source>
        <translation>Add network camera…</translation>
    </message>
    <message>
        <source>修改…</source>
        <translation>Edit…</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>侦测与录像设置…</source>
        <translation>Detection and recording settings…</translation>
    </message>
    <message>
        <source>没有找到摄像头（USB 摄像头未接入，也没有配置网络摄像头）。</source>
        <translation>No camera found (no USB camera is plugged in and no network camera is set up).</translation>
    </message>
    <message>
        <source>网络摄像头可以用下面的“添加网络摄像头…”加入（rtsp://、http:// 地址，</source>
        <translation>Network cameras can be added with “Add network camera…” below (rtsp:// and http:// addresses,</translation>
    </message>
    <message>
        <source>视频文件，或 GStreamer 管道），需要密码的也可以。</source>
        <translation>video files or GStreamer pipelines), also those that need a password.</translation>
    </message>
    <message>
        <source>点击设置属性</source>
        <translation>Click to set properties</translation>
    </message>
    <message>
        <source>没有勾选任何摄像头，点击“不录像”将不会录像。
要录像，请返回并勾选摄像头前面的方框。</source>
        <translation>No camera is ticked. If you click “Don&apos;t record”, nothing will be recorded.
To record, go back and tick the box next to a camera.</translation>
    </message>
    <message>
        <source>不录像</source>
        <translation>Don&apos;t record</translation>
    </message>
    <message>
        <source>返回</source>
        <translation>Go back</translation>
    </message>
    <message>
        <source>网络摄像头 %1</source>
        <translation>Network camera %1</translation>
    </message>
</context>
<context>
    <name>CameraChoice</name>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
</context>
<context>
    <name>CameraSettings</name>
    <message>
        <source>连续录像</source>
        <translation>Continuous recording</translation>
    </message>
    <message>
        <source>移动侦测录像</source>
        <translation>Record on motion</translation>
    </message>
    <message>
        <source>按计划录像</source>
        <translation>Record on schedule</translation>
    </message>
</context>
<context>
    <name>CameraSettingsDialog</name>
    <message>
        <source>摄像头设置 - %1</source>
        <translation>Camera settings - %1</translation>
    </message>
    <message>
        <source>移动侦测</source>
        <translation>Motion detection</translation>
    </message>
    <message>
        <source>启用移动侦测</source>
        <translation>Enable motion detection</translation>
    </message>
    <message>
        <source>灵敏度：</source>
        <translation>Sensitivity:</translation>
    </message>
    <message>
        <source>（只侦测大的移动）</source>
        <translation> (large movements only)</translation>
    </message>
    <message>
        <source>（最小的移动也侦测）</source>
        <translation> (even the smallest movements)</translation>
    </message>
    <message>
        <source>（默认）</source>
        <translation> (default)</translation>
    </message>
    <message>
        <source>屏蔽区域：在画面上按住鼠标拖动，涂红的格子不侦测移动、不查找人脸（如电视、屏幕、随风摆动的树）。</source>
        <translation>Masked areas: drag the mouse over the picture; cells painted red are not watched for motion or faces (a TV, a screen, trees in the wind).</translation>
    </message>
    <message>
        <source>全部清除</source>
        <translation>Clear all</translation>
    </message>
    <message>
        <source>录像方式</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>移动前录像</source>
        <translation>Record before motion</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>移动后录像</source>
        <translation>Record after motion</translation>
    </message>
    <message>
        <source>用鼠标涂抹每周的时段：</source>
        <translation>Paint the hours of the week with the mouse:</translation>
    </message>
    <message>
        <source>连续录像</source>
        <translation>Continuous</translation>
    </message>
    <message>
        <source>移动侦测录像</source>
        <translation>On motion</translation>
    </message>
    <message>
        <source>不录像</source>
        <translation>Off</translation>
    </message>
    <message>
        <source>（没有画面）</source>
        <translation>(no picture)</translation>
    </message>
    <message>
        <source>正在取得摄像头的画面…</source>
        <translation>Getting a picture from the camera…</translation>
    </message>
    <message>
        <source>取不到摄像头的画面（摄像头可能正被使用）；
屏蔽区域照样可以涂抹。</source>
        <translation>Cannot get a picture from the camera (it may be in use);
masked areas can be painted all the same.</translation>
    </message>
    <message>
        <source>移动侦测录像需要移动侦测：这个摄像头会照样侦测移动。</source>
        <translation>Recording on motion needs motion detection: this camera detects motion anyway.</translation>
    </message>
</context>
<context>
    <name>CameraSources</name>
    <message>
        <source>网络摄像头 %1</source>
        <translation>Network camera %1</translation>
    </message>
    <message>
        <source>视频源描述有误（GStreamer 管道无法建立）</source>
        <translation>The source description is wrong (the GStreamer pipeline cannot be built)</translation>
    </message>
    <message>
        <source>连接被拒绝（地址或端口不对，或摄像头未开启）</source>
        <translation>Connection refused (wrong address or port, or the camera is off)</translation>
    </message>
    <message>
        <source>用户名或密码不对</source>
        <translation>Wrong user name or password</translation>
    </message>
    <message>
        <source>找不到该地址</source>
        <translation>Address not found</translation>
    </message>
    <message>
        <source>连接超时（摄像头没有回应）</source>
        <translation>Connection timed out (the camera does not answer)</translation>
    </message>
    <message>
        <source>无法打开（%1）</source>
        <translation>Cannot open (%1)</translation>
    </message>
</context>
<context>
    <name>CameraWorker</name>
    <message>
        <source>
信号中断，正在重新连接…</source>
        <translation>
Signal lost, reconnecting…</translation>
    </message>
    <message>
        <source>
【设备打开失败：0x8007001f】
连接到系统上的设备没有发挥作用。
通常属于性能问题，尝试降低内存、CPU的消耗：
1、清理垃圾文件，清理缓存。
2、关闭耗费内存、CPU的其他程序。
3、降低录像时的帧率。
4、若电脑过于老旧请更换。
5、不要太多摄像头同时录像
</source>
        <translation>
[The device could not be opened: 0x8007001f]
A device attached to the system is not working.
This is usually a matter of performance; try to use less memory and CPU:
1. Delete junk files and clear caches.
2. Close other programs that use much memory or CPU.
3. Lower the recording frame rate.
4. Replace the computer if it is very old.
5. Do not record too many cameras at once.
</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>磁盘配额已用完</source>
        <translation>the disk quota is used up</translation>
    </message>
    <message>
        <source>磁盘只读，不能写入</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>没有写入录像文件夹的权限</source>
        <translation>no permission to write into the recording folder</translation>
    </message>
    <message>
        <source>录像文件夹不存在</source>
        <translation>the recording folder does not exist</translation>
    </message>
    <message>
        <source>文件超过了允许的大小</source>
        <translation>the file is larger than allowed</translation>
    </message>
    <message>
        <source>磁盘读写出错（磁盘可能已被拔出）</source>
        <translation>the disk failed to read or write (it may have been unplugged)</translation>
    </message>
    <message>
        <source>文件名已全部被占用</source>
        <translation>every file name is taken</translation>
    </message>
    <message>
        <source>写入出错：%1</source>
        <translation>write error: %1</translation>
    </message>
    <message>
        <source>
【画面处理出错，已跳过】</source>
        <translation>
[A picture could not be handled and was skipped]</translation>
    </message>
    <message>
        <source>原因：%1
</source>
        <translation>Reason: %1
</translation>
    </message>
    <message>
        <source>截图文件保存在：%s</source>
        <translation>Snapshots are saved in: %s</translation>
    </message>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
    <message>
        <source>
【录像写入失败：%1】
画面没有被录下，可以写入后自动继续录像。</source>
        <translation>
[Recording could not be written: %1]
Pictures are not being recorded; recording goes on by itself once it can be written.</translation>
    </message>
    <message>
        <source>录像写入失败！</source>
        <translation>Recording failed!</translation>
    </message>
    <message>
        <source>%s录像写入失败：%s</source>
        <translation>%s: recording could not be written: %s</translation>
    </message>
    <message>
        <source>正在监控录像中……</source>
        <translation>Recording…</translation>
    </message>
    <message>
        <source>%s已恢复录像，中断期间有%llu帧没有录下</source>
        <translation>%s is recording again; frames not recorded meanwhile: %llu</translation>
    </message>
</context>
<context>
    <name>CaptureSizeDialog</name>
    <message>
        <source>设置摄像头属性</source>
        <translation>Camera properties</translation>
    </message>
    <message>
        <source>录像分辨率（宽x高）：</source>
        <translation>Recording resolution (width x height):</translation>
    </message>
    <message>
        <source>%1（最高%2帧/秒）</source>
        <translation>%1 (up to %2 fps)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请输入 16x16 到 7680x4320 之间的分辨率。</source>
        <translation>Please enter a resolution from 16x16 to 7680x4320.</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>--folder 后面要写录像文件夹</source>
        <translation>--folder must be followed by a recording folder</translation>
    </message>
    <message>
        <source>用法：lumvex --export-picture 摄像头号 &quot;YYYY-MM-DD HH:MM:SS[.mmm]&quot; 文件.jpg</source>
        <translation>Usage: lumvex --export-picture CAMERA &quot;YYYY-MM-DD HH:MM:SS[.mmm]&quot; FILE.jpg</translation>
    </message>
    <message>
        <source>用法：lumvex --export 摄像头号 &quot;开始时间&quot; &quot;结束时间&quot; 文件.avi（时间格式 YYYY-MM-DD HH:MM:SS[.mmm]）</source>
        <translation>Usage: lumvex --export CAMERA &quot;START&quot; &quot;END&quot; FILE.avi (times as YYYY-MM-DD HH:MM:SS[.mmm])</translation>
    </message>
    <message>
        <source>摄像头号应为 1 以上的整数：%1</source>
        <translation>The camera number must be a whole number from 1 up: %1</translation>
    </message>
    <message>
        <source>时间应写成 YYYY-MM-DD HH:MM:SS 或 YYYY-MM-DD HH:MM:SS.mmm：%1</source>
        <translation>Times are written YYYY-MM-DD HH:MM:SS or YYYY-MM-DD HH:MM:SS.mmm: %1</translation>
    </message>
    <message>
        <source>结束时间早于开始时间</source>
        <translation>The end is earlier than the start</translation>
    </message>
    <message>
        <source>用法: lumvex [选项]
  /auto            随系统启动：设置了&quot;自动开始监控录像&quot;时不询问摄像头，直接开始录像
  task             摄像头选择框打开后立即确认全部摄像头
  delete &lt;文件&gt;    在后台删除该文件（文件被占用时每秒重试）
  --headless       不显示窗口，在后台录制全部摄像头（适合作为系统服务运行）
  --list-cameras   列出所有摄像头和视频源后退出
  --export-picture N &quot;YYYY-MM-DD HH:MM:SS[.mmm]&quot; 文件.jpg
                   把摄像头N在该时刻的画面保存为JPEG文件（该时刻或之前的最后一帧）
  --export N &quot;开始时间&quot; &quot;结束时间&quot; 文件.avi
                   把摄像头N这段时间的录像另存为AVI文件（不重新编码，可跨文件、跨午夜）
  --folder 文件夹   导出时读取这个录像文件夹（默认：设置中的录像文件夹）
  --version        显示版本后退出
  --help           显示本帮助后退出
</source>
        <translation>Usage: lumvex [option]
  /auto            started with the desktop session: with &quot;Start recording when the program starts&quot; set,
                   records every camera at once without asking
  task             confirms every camera as soon as the camera selection opens
  delete &lt;file&gt;    deletes that file in the background (retrying every second while it is in use)
  --headless       records every camera without a window (for running as a service)
  --list-cameras   lists every camera and video source, then exits
  --export-picture N &quot;YYYY-MM-DD HH:MM:SS[.mmm]&quot; FILE.jpg
                   saves the picture camera N showed at that moment as a JPEG (the last frame at or before it)
  --export N &quot;START&quot; &quot;END&quot; FILE.avi
                   saves what camera N recorded from START to END as an AVI (not re-encoded, across files and midnight)
  --folder DIR     the recording folder the exports read (default: the one in the settings)
  --version        shows the version, then exits
  --help           shows this help, then exits
</translation>
    </message>
</context>
<context>
    <name>DesktopNotifier</name>
    <message>
        <source>查看录像回放</source>
        <translation>See the recording</translation>
    </message>
</context>
<context>
    <name>DialogButtons</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>DiskWatcher</name>
    <message>
        <source>录像磁盘剩余空间不足，请清理磁盘或更换录像保存目录！</source>
        <translation>The recording disk is nearly full. Free some space or choose another recording folder!</translation>
    </message>
    <message>
        <source>录像磁盘剩余空间不足，没有可以删除的旧录像，请清理磁盘！</source>
        <translation>The recording disk is nearly full and no old recordings are left to delete. Please free some space!</translation>
    </message>
    <message numerus="yes">
        <source>磁盘空间不足，已删除最早的%n个录像文件（最早的：%1）</source>
        <translation>
            <numerusform>The disk was nearly full: deleted the oldest recording (%1)</numerusform>
            <numerusform>The disk was nearly full: deleted the %n oldest recordings (the oldest: %1)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>EventFile</name>
    <message>
        <source># Lumvex 事件文件：摄像头%1的录像“%2”中的移动和人脸
# time 帧号 时间(毫秒) 本地时间 [在文件中的位置(毫秒)] | start 类别 开始帧 开始时间(毫秒) 本地时间 | event 类别 开始帧 结束帧 开始(毫秒) 结束(毫秒) 量 本地开始 本地结束
</source>
        <translation># Lumvex event file: motion and faces in the recording “%2” of camera %1
# time frame time(ms) local-time [position-in-file(ms)] | start kind first-frame start(ms) local-time | event kind first-frame last-frame start(ms) end(ms) measure local-start local-end
</translation>
    </message>
</context>
<context>
    <name>FramePlayer</name>
    <message>
        <source>录像无法播放：%1</source>
        <translation>The recording cannot be played: %1</translation>
    </message>
</context>
<context>
    <name>MatroskaExport</name>
    <message>
        <source>所选的片段是空的</source>
        <translation>The chosen clip is empty</translation>
    </message>
    <message>
        <source>录像文件打不开：%1</source>
        <translation>Cannot open the recording: %1</translation>
    </message>
    <message>
        <source>文件已存在：%1</source>
        <translation>The file exists: %1</translation>
    </message>
    <message>
        <source>不能创建导出文件：%1（%2）</source>
        <translation>Cannot create the export file: %1 (%2)</translation>
    </message>
    <message>
        <source>不能创建导出文件</source>
        <translation>Cannot create the export file</translation>
    </message>
    <message>
        <source>不认识这个录像的编码</source>
        <translation>Unknown codec in this recording</translation>
    </message>
    <message>
        <source>不能重新编码这个画面</source>
        <translation>This picture cannot be encoded again</translation>
    </message>
    <message>
        <source>不能写入导出文件：%1</source>
        <translation>Cannot write the export file: %1</translation>
    </message>
    <message>
        <source>录像中没有这一段</source>
        <translation>The recording does not hold this stretch</translation>
    </message>
    <message>
        <source>写入导出文件失败：磁盘已满</source>
        <translation>Writing the export file failed: the disk is full</translation>
    </message>
    <message>
        <source>写入导出文件失败（磁盘可能已满，或录像文件已损坏）</source>
        <translation>Writing the export file failed (the disk may be full, or the recording is damaged)</translation>
    </message>
    <message>
        <source>这一帧解不出来（录像文件可能已损坏）：%1</source>
        <translation>This frame cannot be decoded (the recording may be damaged): %1</translation>
    </message>
</context>
<context>
    <name>MatroskaPlayer</name>
    <message>
        <source>录像文件无法播放：%1</source>
        <translation>The recording cannot be played: %1</translation>
    </message>
    <message>
        <source>仍在录制的录像暂时无法播放</source>
        <translation>A recording still being written cannot be played yet</translation>
    </message>
</context>
<context>
    <name>MonitorSession</name>
    <message>
        <source>人脸识别未启用：找不到人脸模型文件（请安装 opencv-data 软件包）；移动侦测照常进行</source>
        <translation>Face detection is off: the face model file is missing (install the opencv-data package); motion detection goes on</translation>
    </message>
    <message>
        <source>视频设备：%d个 排列布局：%d行%d列</source>
        <translation>Cameras: %d   Layout: %d x %d (rows x columns)</translation>
    </message>
    <message>
        <source>正在监控录像中……</source>
        <translation>Recording…</translation>
    </message>
    <message>
        <source>
（已不在摄像头列表中，停止录像）</source>
        <translation>
(no longer in the camera list; recording stopped)</translation>
    </message>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
    <message>
        <source>监控录像已停止</source>
        <translation>Recording stopped</translation>
    </message>
    <message>
        <source>录像文件保存在：%s</source>
        <translation>Recordings are saved in: %s</translation>
    </message>
</context>
<context>
    <name>NetworkSource</name>
    <message>
        <source>无法打开（摄像头没有视频流）</source>
        <translation>Cannot open (the camera sends no video)</translation>
    </message>
    <message>
        <source>无法打开（收不到完整的画面）</source>
        <translation>Cannot open (no whole picture arrives)</translation>
    </message>
    <message>
        <source>无法打开（画面无法解码）</source>
        <translation>Cannot open (the picture cannot be decoded)</translation>
    </message>
</context>
<context>
    <name>OpenUrl</name>
    <message>
        <source>网址无效（%1）</source>
        <translation>Invalid address (%1)</translation>
    </message>
    <message>
        <source>没有可用的浏览器（未安装 xdg-open）</source>
        <translation>No web browser available (xdg-open is not installed)</translation>
    </message>
    <message>
        <source>桌面上没有可用的浏览器</source>
        <translation>No web browser found on this desktop</translation>
    </message>
    <message>
        <source>找不到：%1</source>
        <translation>Not found: %1</translation>
    </message>
    <message>
        <source>没有可以打开它的程序（未安装 xdg-open）</source>
        <translation>No program can open it (xdg-open is not installed)</translation>
    </message>
    <message>
        <source>桌面上没有可以打开它的程序（文件管理器或浏览器）</source>
        <translation>No file manager or web browser on this desktop can open it</translation>
    </message>
</context>
<context>
    <name>PlayerPane</name>
    <message>
        <source>（正在录制，等待新的画面）</source>
        <translation> (still recording, waiting for new pictures)</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>PreviewCell</name>
    <message>
        <source>移动</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>人脸</source>
        <translation>Face</translation>
    </message>
</context>
<context>
    <name>ProcessObjects</name>
    <message>
        <source>无法获取最新版本信息，可能是以下原因导致：
1.网络连接断开；
2.防火墙阻止了本软件，请允许本软件访问网络；
3.杀软误报，请让杀软放行本软件；
</source>
        <translation>Update check failed: cannot get the latest version information. Possible causes:
1. The network is disconnected;
2. A firewall blocks the program: allow it to use the network;
3. An antivirus program took it for a threat: allow the program there;
</translation>
    </message>
</context>
<context>
    <name>Product</name>
    <message>
        <source>Orvane摄像头监控录像软件2016</source>
        <translation>Orvane Camera Surveillance Recorder 2016</translation>
    </message>
</context>
<context>
    <name>RecordingDecoder</name>
    <message>
        <source>录像文件打不开：%1</source>
        <translation>Cannot open the recording: %1</translation>
    </message>
    <message>
        <source>不认识这个录像的编码：%1</source>
        <translation>Unknown codec in this recording: %1</translation>
    </message>
</context>
<context>
    <name>RecordingRepair</name>
    <message numerus="yes">
        <source>已修复%n个上次未正常结束的录像文件</source>
        <translation>
            <numerusform>Repaired %n recording left unfinished last time</numerusform>
            <numerusform>Repaired %n recordings left unfinished last time</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>，%n个无法修复（详见日志）</source>
        <translation>
            <numerusform>; %n could not be repaired (see the log)</numerusform>
            <numerusform>; %n could not be repaired (see the log)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>RetentionKeeper</name>
    <message numerus="yes">
        <source>已删除超过保存期限（%1天，有事件的录像%2天）的录像%n个</source>
        <translation>
            <numerusform>Deleted %n recording past the retention period (days kept: %1, with events: %2)</numerusform>
            <numerusform>Deleted %n recordings past the retention period (days kept: %1, with events: %2)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>已删除超过保存期限（%1天）的录像%n个</source>
        <translation>
            <numerusform>Deleted %n recording past the retention period (days kept: %1)</numerusform>
            <numerusform>Deleted %n recordings past the retention period (days kept: %1)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>ReviewWindow</name>
    <message>
        <source>录像回放</source>
        <translation>Playback</translation>
    </message>
    <message>
        <source>上一事件</source>
        <translation>Previous event</translation>
    </message>
    <message>
        <source>上一帧</source>
        <translation>Previous frame</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>空格</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>下一帧</source>
        <translation>Next frame</translation>
    </message>
    <message>
        <source>下一事件</source>
        <translation>Next event</translation>
    </message>
    <message>
        <source>速度：</source>
        <translation>Speed:</translation>
    </message>
    <message>
        <source>导出片段…</source>
        <translation>Export clip…</translation>
    </message>
    <message>
        <source>导出画面</source>
        <translation>Export picture</translation>
    </message>
    <message>
        <source>录像文件夹中还没有录像：%1</source>
        <translation>No recordings in the recording folder yet: %1</translation>
    </message>
    <message>
        <source>%1：%2个摄像头，%3个录像文件</source>
        <translation>%1 — cameras: %2, recording files: %3</translation>
    </message>
    <message>
        <source>还没有%1的录像</source>
        <translation>No recordings of %1 yet</translation>
    </message>
    <message>
        <source>最多同时显示%1个摄像头</source>
        <translation>At most %1 cameras can be shown at once</translation>
    </message>
    <message>
        <source>%1之后没有录像</source>
        <translation>No recording after %1</translation>
    </message>
    <message>
        <source>请先在时间轴上点击要播放的时刻</source>
        <translation>First click the moment to play on the timeline</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>请先在时间轴上选择要导出的摄像头和时刻</source>
        <translation>First choose the camera and the moment to export on the timeline</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>
（不重新编码时只能从关键帧开始，所以从%1开始）</source>
        <translation>
(Without re-encoding, an export can only start at a key frame, so it starts at %1)</translation>
    </message>
    <message>
        <source>
（之后的录像画面大小或编码不同，导出到此为止）</source>
        <translation>
(The recording after this has another picture size or codec: the export ends here)</translation>
    </message>
    <message>
        <source>导出片段</source>
        <translation>Export clip</translation>
    </message>
    <message>
        <source>开始时间：</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>结束时间：</source>
        <translation>End:</translation>
    </message>
    <message>
        <source>叠加时间</source>
        <translation>Stamp the time</translation>
    </message>
    <message>
        <source>把拍摄时间叠加到画面上（需要重新编码，较慢）；不勾选则原样复制</source>
        <translation>Burn the time each picture was taken into it (re-encoded, slower); unticked, the recording is copied unchanged</translation>
    </message>
    <message>
        <source>结束时间应晚于开始时间。</source>
        <translation>The end must be later than the start.</translation>
    </message>
    <message>
        <source>请先在时间轴上选择要导出的画面</source>
        <translation>First choose the picture to export on the timeline</translation>
    </message>
    <message>
        <source>现在没有可以保存的画面</source>
        <translation>There is no picture to save now</translation>
    </message>
    <message>
        <source>画面已保存到：%1</source>
        <translation>Picture saved to: %1</translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>%1分%2秒</source>
        <translation>%1 min %2 s</translation>
    </message>
    <message>
        <source>%1小时%2分</source>
        <translation>%1 h %2 min</translation>
    </message>
    <message>
        <source>人脸</source>
        <translation>Face</translation>
    </message>
    <message>
        <source>移动</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>录像日期（橙点：有事件）：</source>
        <translation>Days (orange dot: events):</translation>
    </message>
    <message>
        <source>当天的事件（点击跳到该处）：</source>
        <translation>The day&apos;s events (click to go there):</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>摄像头</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>点击时间轴从该时刻播放；按住 Ctrl 点击可并排显示最多4个摄像头；滚动鼠标滚轮缩放时间轴（最细到秒），按住拖动可前后移动。绿色：有录像；橙色：移动；蓝色：人脸</source>
        <translation>Click the timeline to play from that moment; Ctrl+click shows up to 4 cameras side by side; the mouse wheel zooms the timeline (down to seconds), dragging moves it. Green: recorded; orange: motion; blue: faces</translation>
    </message>
    <message>
        <source>正在读取录像文件夹……</source>
        <translation>Reading the recording folder…</translation>
    </message>
    <message>
        <source>后退10秒</source>
        <translation>Back 10 s</translation>
    </message>
    <message>
        <source>前进10秒</source>
        <translation>Forward 10 s</translation>
    </message>
    <message>
        <source>1x 即录制时的真实速度（↑/↓ 调整）</source>
        <translation>1x is the real speed of the recording (↑/↓ change it)</translation>
    </message>
    <message>
        <source>把选中画面的一段录像另存为AVI或MKV文件（不重新编码）</source>
        <translation>Save a stretch of the selected picture&apos;s recording as an AVI or MKV file (not re-encoded)</translation>
    </message>
    <message>
        <source>把选中画面（最后点击的画面）存为JPEG图片</source>
        <translation>Save the selected picture (the one clicked last) as a JPEG</translation>
    </message>
    <message numerus="yes">
        <source>%n个事件</source>
        <translation>
            <numerusform>%n event</numerusform>
            <numerusform>%n events</numerusform>
        </translation>
    </message>
    <message>
        <source>没有事件</source>
        <translation>No events</translation>
    </message>
    <message>
        <source>未结束</source>
        <translation>not ended</translation>
    </message>
    <message>
        <source>正在读取%1的录像……</source>
        <translation>Reading the recordings of %1…</translation>
    </message>
    <message>
        <source>这一天没有录像</source>
        <translation>No recordings on this day</translation>
    </message>
    <message>
        <source>%1在%2没有录像，从下一段录像（%3）开始</source>
        <translation>%1 has no recording at %2; playing from the next one (%3)</translation>
    </message>
    <message>
        <source>已到%1最新录下的画面（仍在录制）</source>
        <translation>This is the newest picture %1 recorded (still recording)</translation>
    </message>
    <message>
        <source>%1在此之后还没有录下的画面（仍在录制）</source>
        <translation>%1 has recorded nothing after this yet (still recording)</translation>
    </message>
    <message>
        <source>%1这一天的录像已播放完</source>
        <translation>%1: this day&apos;s recordings have been played to the end</translation>
    </message>
    <message>
        <source>%1在%2没有录像，跳到下一段录像（%3）</source>
        <translation>%1 has no recording at %2; jumped to the next one (%3)</translation>
    </message>
    <message>
        <source>%1在%2之后这一天没有录像</source>
        <translation>%1 has no recording after %2 on this day</translation>
    </message>
    <message>
        <source>%1在%2之前这一天没有录像</source>
        <translation>%1 has no recording before %2 on this day</translation>
    </message>
    <message>
        <source>%1在%2没有录像，跳到上一段录像的结尾（%3）</source>
        <translation>%1 has no recording at %2; jumped to the end of the one before (%3)</translation>
    </message>
    <message>
        <source>%1在此之后这一天没有事件</source>
        <translation>%1 has no later event on this day</translation>
    </message>
    <message>
        <source>%1在此之前这一天没有事件</source>
        <translation>%1 has no earlier event on this day</translation>
    </message>
    <message>
        <source>%1 %2 %3事件</source>
        <translation>%3 event: %1 at %2</translation>
    </message>
    <message>
        <source>摄像头：</source>
        <translation>Camera:</translation>
    </message>
    <message>
        <source>正在导出%1 %2至%3的录像……</source>
        <translation>Exporting what %1 recorded from %2 to %3…</translation>
    </message>
    <message numerus="yes">
        <source>已导出%n帧（每秒%1帧，与录制时的速度相同）到：%2</source>
        <translation>
            <numerusform>Exported %n frame (%1 fps, the speed it was recorded at) to: %2</numerusform>
            <numerusform>Exported %n frames (%1 fps, the speed they were recorded at) to: %2</numerusform>
        </translation>
    </message>
    <message>
        <source>画面保存失败：不能编码为JPEG</source>
        <translation>The picture could not be saved: it cannot be encoded as JPEG</translation>
    </message>
    <message>
        <source>画面保存失败：文件已存在：%1</source>
        <translation>The picture could not be saved: the file exists: %1</translation>
    </message>
    <message>
        <source>画面保存失败：%1（%2）</source>
        <translation>The picture could not be saved: %1 (%2)</translation>
    </message>
</context>
<context>
    <name>ScheduleEditor</name>
    <message>
        <source>周一</source>
        <translation>Mon</translation>
    </message>
    <message>
        <source>周二</source>
        <translation>Tue</translation>
    </message>
    <message>
        <source>周三</source>
        <translation>Wed</translation>
    </message>
    <message>
        <source>周四</source>
        <translation>Thu</translation>
    </message>
    <message>
        <source>周五</source>
        <translation>Fri</translation>
    </message>
    <message>
        <source>周六</source>
        <translation>Sat</translation>
    </message>
    <message>
        <source>周日</source>
        <translation>Sun</translation>
    </message>
</context>
<context>
    <name>SourceTrial</name>
    <message>
        <source>地址是空的</source>
        <translation>The address is empty</translation>
    </message>
    <message>
        <source>无法打开该地址</source>
        <translation>Cannot open this address</translation>
    </message>
    <message>
        <source>已连接，但没有收到画面</source>
        <translation>Connected, but no picture arrived</translation>
    </message>
</context>
<context>
    <name>SpanExport</name>
    <message>
        <source>所选的片段是空的</source>
        <translation>The chosen clip is empty</translation>
    </message>
    <message>
        <source>录像文件打不开：%1</source>
        <translation>Cannot open the recording: %1</translation>
    </message>
    <message>
        <source>录像中没有这一段</source>
        <translation>The recording does not hold this stretch</translation>
    </message>
    <message>
        <source>文件已存在：%1</source>
        <translation>The file exists: %1</translation>
    </message>
    <message>
        <source>不能创建导出文件：%1（%2）</source>
        <translation>Cannot create the export file: %1 (%2)</translation>
    </message>
    <message>
        <source>不能创建导出文件</source>
        <translation>Cannot create the export file</translation>
    </message>
    <message>
        <source>不能写入导出文件：%1</source>
        <translation>Cannot write the export file: %1</translation>
    </message>
    <message>
        <source>写入导出文件失败：磁盘已满</source>
        <translation>Writing the export file failed: the disk is full</translation>
    </message>
    <message>
        <source>写入导出文件失败（磁盘可能已满，或录像文件已损坏）</source>
        <translation>Writing the export file failed (the disk may be full, or the recording is damaged)</translation>
    </message>
    <message>
        <source>写入导出文件失败：%1</source>
        <translation>Writing the export file failed: %1</translation>
    </message>
    <message>
        <source>结束时间早于开始时间</source>
        <translation>The end is earlier than the start</translation>
    </message>
    <message>
        <source>这段录像是摄像头的原始码流，只能导出为 .mkv 文件</source>
        <translation>This recording is the camera&apos;s own stream and can only be exported as an .mkv file</translation>
    </message>
    <message>
        <source>摄像头%1在%2至%3之间没有录像</source>
        <translation>Camera %1 has no recording between %2 and %3</translation>
    </message>
    <message>
        <source>这一帧解不出来（录像文件可能已损坏）：%1</source>
        <translation>This frame cannot be decoded (the recording may be damaged): %1</translation>
    </message>
    <message>
        <source>摄像头%1在%2没有录像</source>
        <translation>Camera %1 has no recording at %2</translation>
    </message>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
</context>
<context>
    <name>StoreCommands</name>
    <message>
        <source>画面无法编码为JPEG</source>
        <translation>The picture cannot be encoded as JPEG</translation>
    </message>
    <message>
        <source>不能写入%1：%2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>文件已存在</source>
        <translation>the file exists</translation>
    </message>
    <message>
        <source>%1	摄像头%2	%3	%4	第%5帧</source>
        <translation>%1	camera %2	%3	%4	frame %5</translation>
    </message>
    <message>
        <source>%1	摄像头%2	%3	%4	%5帧	每秒%6帧</source>
        <translation>%1	camera %2	%3	%4	%5 frames	%6 fps</translation>
    </message>
    <message>
        <source>不重新编码时只能从关键帧开始，所以从%1开始</source>
        <translation>Without re-encoding, an export can only start at a key frame, so it starts at %1</translation>
    </message>
    <message>
        <source>之后的录像画面大小或编码不同，不能接在同一个文件里，导出到此为止</source>
        <translation>The recording after this has another picture size or codec and cannot go into the same file: the export ends here</translation>
    </message>
    <message>
        <source>录像文件夹不存在：%1</source>
        <translation>The recording folder does not exist: %1</translation>
    </message>
</context>
<context>
    <name>StreamSourceDialog</name>
    <message>
        <source>网络摄像头</source>
        <translation>Network camera</translation>
    </message>
    <message>
        <source>名称：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>地址：</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>用户名：</source>
        <translation>User name:</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>保存原始码流（不重新编码）</source>
        <translation>Keep the camera&apos;s own stream (not re-encoded)</translation>
    </message>
    <message>
        <source>重新编码并叠加时间</source>
        <translation>Re-encode with the time stamped in</translation>
    </message>
    <message>
        <source>保存原始码流：录下摄像头自己的画面和声音，不占处理器，画质不损失，不叠加时间（回放时显示时间）。
重新编码并叠加时间：像USB摄像头一样解码、叠加时间后重新编码成AVI。</source>
        <translation>Keep the camera&apos;s own stream: records the camera&apos;s own picture and sound, costs next to no CPU and loses no quality, without a time stamp in the picture (playback shows the time).
Re-encode with the time stamped in: decoded like a USB camera, stamped with the time and encoded again into AVI.</translation>
    </message>
    <message>
        <source>录像方式：</source>
        <translation>Recording:</translation>
    </message>
    <message>
        <source>可不填，如 rtsp://192.168.1.10:554/stream2</source>
        <translation>optional, e.g. rtsp://192.168.1.10:554/stream2</translation>
    </message>
    <message>
        <source>摄像头的低分辨率子码流，用于预览和移动侦测，可大大降低处理器占用</source>
        <translation>The camera&apos;s low-resolution sub-stream, used for the preview and motion detection; it saves much CPU</translation>
    </message>
    <message>
        <source>子码流地址：</source>
        <translation>Sub-stream address:</translation>
    </message>
    <message>
        <source>地址可以是 rtsp:// 或 http:// 网络摄像头、视频文件，
或以 appsink 结尾的 GStreamer 管道。确定时会先试着连接。</source>
        <translation>The address can be an rtsp:// or http:// network camera, a video file,
or a GStreamer pipeline ending in appsink. OK first tries to connect.</translation>
    </message>
    <message>
        <source>正在连接……</source>
        <translation>Connecting…</translation>
    </message>
    <message>
        <source>无法使用这个地址：%1</source>
        <translation>This address cannot be used: %1</translation>
    </message>
    <message>
        <source>连接成功：%1x%2</source>
        <translation>Connected: %1x%2</translation>
    </message>
</context>
<context>
    <name>TimelineView</name>
    <message>
        <source>还没有录像</source>
        <translation>No recordings yet</translation>
    </message>
    <message>
        <source>这一天没有录像</source>
        <translation>No recordings on this day</translation>
    </message>
    <message>
        <source>摄像头%1</source>
        <translation>Camera %1</translation>
    </message>
</context>
<context>
    <name>ZoneEditor</name>
    <message>
        <source>按住鼠标拖动，涂抹不侦测移动的格子；在已屏蔽的格子上按下则清除</source>
        <translation>Drag the mouse to paint the cells where no motion is detected; pressing on a masked cell clears instead</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>没有找到摄像头。</source>
        <translation>No camera found.</translation>
    </message>
    <message>
        <source>无法加载程序的窗口部分：</source>
        <translation>Cannot load the program's window part:</translation>
    </message>
</context>
</TS>
