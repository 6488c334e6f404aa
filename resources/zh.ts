<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Ver:</source>
        <translation>版本:</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>AddDevDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>IP Address:</source>
        <translation>IP地址:</translation>
    </message>
    <message>
        <source>UPS Name:</source>
        <translation>UPS名称:</translation>
    </message>
    <message>
        <source>Continuously add</source>
        <translation>连续添加</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>台设备</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Warnning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>UPS name can not be empty!</source>
        <translation>UPS名称不能为空!</translation>
    </message>
    <message>
        <source>IP or UPS name can not be empty!</source>
        <translation>IP或UPS名称不能为空!</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Illegal format!</source>
        <translation>格式非法！</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>Ip already exists!</source>
        <translation>IP已存在!</translation>
    </message>
    <message>
        <source>The device exceeds the maximal allow units!</source>
        <translation>设备数量超过允许的最大台数!</translation>
    </message>
    <message>
        <source>Add device failed!</source>
        <translation>添加设备失败!</translation>
    </message>
    <message>
        <source>Modify the device failed!</source>
        <translation>修改设备失败！</translation>
    </message>
    <message>
        <source>device.db is held by another program: try again.</source>
        <translation>device.db 被另一个程序占用：请重试。</translation>
    </message>
    <message>
        <source>The addresses end at 255.255.255.255.</source>
        <translation>地址到 255.255.255.255 为止。</translation>
    </message>
    <message>
        <source>The others were not added: %1</source>
        <translation>其余设备未添加：%1</translation>
    </message>
    <message>
        <source>The others were not added: the device list could not be written.</source>
        <translation>其余设备未添加：无法写入设备列表。</translation>
    </message>
    <message>
        <source>Devices added: %1. %2</source>
        <translation>已添加设备：%1。%2</translation>
    </message>
</context>
<context>
    <name>BrisvelHomeMsg</name>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Widget</source>
        <translation>窗口</translation>
    </message>
</context>
<context>
    <name>ChangePWDialog</name>
    <message>
        <source>Password manage</source>
        <translation>密码管理</translation>
    </message>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Chnage Login Password</source>
        <translation>修改登录密码</translation>
    </message>
    <message>
        <source>Old Password:</source>
        <translation>旧密码：</translation>
    </message>
    <message>
        <source>New Password:</source>
        <translation>新密码：</translation>
    </message>
    <message>
        <source>Repeat Password:</source>
        <translation>确认密码：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>user code error!</source>
        <translation>用户密码错误!</translation>
    </message>
</context>
<context>
    <name>ChartForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
</context>
<context>
    <name>ChildForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Current IP:</source>
        <translation>当前IP：</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称：</translation>
    </message>
    <message>
        <source>CommuState:</source>
        <translation>通信状态：</translation>
    </message>
    <message>
        <source>Tab 1</source>
        <translation>页1</translation>
    </message>
    <message>
        <source>Tab 2</source>
        <translation>页2</translation>
    </message>
    <message>
        <source>Real Time Data</source>
        <translation>实时数据</translation>
    </message>
    <message>
        <source>Real Time Chart</source>
        <translation>实时图表</translation>
    </message>
    <message>
        <source>Real Time State</source>
        <translation>实时状态</translation>
    </message>
    <message>
        <source>Product Info</source>
        <translation>产品信息</translation>
    </message>
    <message>
        <source>Remote Control</source>
        <translation>远程控制</translation>
    </message>
    <message>
        <source>Unconnected</source>
        <translation>未连接</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>Waiting for readings</source>
        <translation>等待读数</translation>
    </message>
</context>
<context>
    <name>CurveChart</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
</context>
<context>
    <name>DataChart</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
</context>
<context>
    <name>DataLogForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Select IP:</source>
        <translation>选择IP：</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称：</translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>日期：</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Save as</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Delete Records?</source>
        <translation>删除记录?</translation>
    </message>
    <message>
        <source>Device IP</source>
        <translation>设备IP</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>yyyyMMdd</source>
        <translation>yyyyMMdd</translation>
    </message>
</context>
<context>
    <name>DialogAddUser</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>确定(&amp;O)</translation>
    </message>
    <message>
        <source>Add New User</source>
        <translation>添加新用户</translation>
    </message>
</context>
<context>
    <name>EmailAddressDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>E-mail Adress</source>
        <translation>邮箱地址</translation>
    </message>
    <message>
        <source>Address:</source>
        <translation>地址：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Illegal format!</source>
        <translation>格式非法！</translation>
    </message>
</context>
<context>
    <name>EmailEventSelectDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Event Selected</source>
        <translation>事件选择</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>应用</translation>
    </message>
    <message>
        <source>Select All</source>
        <translation>全选</translation>
    </message>
    <message>
        <source>Clear All</source>
        <translation>全部清除</translation>
    </message>
</context>
<context>
    <name>EmailLoginDlg</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Login Information</source>
        <translation>登录信息</translation>
    </message>
    <message>
        <source>Account Name:</source>
        <translation>账户名：</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Password stored</source>
        <translation>密码已保存</translation>
    </message>
</context>
<context>
    <name>EmailSetDialog</name>
    <message>
        <source>Alarm e-mail is on, but no event is selected: no alarm mail is sent. Choose the events with Event selection.</source>
        <translation>报警邮件已开启，但未选择任何事件：不会发送报警邮件。请通过事件选择来选择事件。</translation>
    </message>
    <message>
        <source>The recipient list could not be stored in %1: it is used only until the station stops.</source>
        <translation>收件人列表无法保存到 %1：它只在本站停止前有效。</translation>
    </message>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>The sender E-mail messages</source>
        <translation>发件人邮箱信息</translation>
    </message>
    <message>
        <source>Start email function</source>
        <translation>启用邮件功能</translation>
    </message>
    <message>
        <source>Sender Email Address</source>
        <translation>发件人邮箱地址</translation>
    </message>
    <message>
        <source>Email server</source>
        <translation>邮件服务器</translation>
    </message>
    <message>
        <source>Email ports</source>
        <translation>邮件端口</translation>
    </message>
    <message>
        <source>Account Name</source>
        <translation>账户名</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Test E-mail</source>
        <translation>测试邮箱</translation>
    </message>
    <message>
        <source>Send test message</source>
        <translation>发送测试消息</translation>
    </message>
    <message>
        <source>Event selection</source>
        <translation>事件选择</translation>
    </message>
    <message>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <source>The recipient E-mail message</source>
        <translation>收件人邮箱信息</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Modify</source>
        <translation>修改</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Password stored</source>
        <translation>密码已保存</translation>
    </message>
    <message>
        <source>Adding e-mail</source>
        <translation>添加邮箱</translation>
    </message>
    <message>
        <source>Modify e-mail</source>
        <translation>修改邮箱</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Illegal format!</source>
        <translation>格式非法！</translation>
    </message>
    <message>
        <source>Clear login</source>
        <translation>清除登录信息</translation>
    </message>
    <message>
        <source>The server accepted the test message:
%1</source>
        <translation>服务器已接受测试邮件：
%1</translation>
    </message>
    <message>
        <source>The test message was not sent:
%1</source>
        <translation>测试邮件未发送：
%1</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535!</source>
        <translation>端口必须是 1 到 65535 之间的数字！</translation>
    </message>
    <message>
        <source>Alarm e-mail needs a sender address: enter the sender E-mail address!</source>
        <translation>报警邮件需要发件人地址：请输入发件人邮箱地址！</translation>
    </message>
</context>
<context>
    <name>EntryList</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>%1 is held by another program and not loaded yet. The list is used now and stored in it once it is loaded.</source>
        <translation>%1 被另一个程序占用，尚未加载。该列表现在即可使用，文件加载后将存入其中。</translation>
    </message>
    <message>
        <source>%1 is held by another program: try again. Nothing was changed.</source>
        <translation>%1 被另一个程序占用：请重试。未做任何更改。</translation>
    </message>
</context>
<context>
    <name>EventLogForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Select IP:</source>
        <translation>选择IP：</translation>
    </message>
    <message>
        <source>Name:</source>
        <translation>名称：</translation>
    </message>
    <message>
        <source>Date:</source>
        <translation>日期：</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Save as</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Clean</source>
        <translation>清除</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>事件</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Delete Records?</source>
        <translation>删除记录?</translation>
    </message>
    <message>
        <source>Device Ip</source>
        <translation>设备IP</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>日期</translation>
    </message>
    <message>
        <source>Year</source>
        <translation>年份</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
</context>
<context>
    <name>HeldFilesWindow</name>
    <message>
        <source>Waiting for files</source>
        <translation>正在等待文件</translation>
    </message>
    <message>
        <source>These files are held by another program. Each is loaded as soon as the other program lets it go; the station monitors the devices meanwhile.</source>
        <translation>这些文件被另一个程序占用。另一个程序释放后会立即加载每个文件；在此期间监控站照常监控设备。</translation>
    </message>
    <message>
        <source>%1: the login waits for it.</source>
        <translation>%1：登录需等待它。</translation>
    </message>
    <message>
        <source>%1: its devices are monitored once it is loaded.</source>
        <translation>%1：加载后将监控其中的设备。</translation>
    </message>
    <message>
        <source>%1: its recipients get alarms once it is loaded.</source>
        <translation>%1：加载后其中的接收人将收到告警。</translation>
    </message>
</context>
<context>
    <name>MailWorker</name>
    <message>
        <source>%1 alarm mails kept by the last stop go out first</source>
        <translation>上次停止时保存的 %1 封报警邮件优先发送</translation>
    </message>
    <message>
        <source>Alarm mail refused for good to %1</source>
        <translation>报警邮件被永久拒收：%1</translation>
    </message>
    <message>
        <source>Alarm mail held, %1 waiting: the mail server refused the station's settings (%2); correct them in Email Set (next try in %3 s)</source>
        <translation>报警邮件已暂停，%1 封等待中：邮件服务器拒绝了本站的设置（%2）；请在邮件设置中更正（%3 秒后重试）</translation>
    </message>
    <message>
        <source>%1 alarm mails not sent at the stop</source>
        <translation>停止时 %1 封报警邮件未发送</translation>
    </message>
    <message>
        <source>Alarm mail queue full: %1 alarm mails dropped</source>
        <translation>报警邮件队列已满：丢弃 %1 封报警邮件</translation>
    </message>
    <message>
        <source>Alarm mail to %1 not sent: %2</source>
        <translation>发往 %1 的报警邮件未发送：%2</translation>
    </message>
    <message>
        <source>%1 unreadable alarm mails of %2 skipped</source>
        <translation>已跳过 %2 中 %1 封无法读取的报警邮件</translation>
    </message>
    <message>
        <source>%1 alarm mails not written at the stop (%2 not writable)</source>
        <translation>停止时 %1 封报警邮件未能写入（%2 不可写）</translation>
    </message>
    <message>
        <source>%1 alarm mails kept in %2 for the next start</source>
        <translation>%1 封报警邮件已保存在 %2，下次启动时发送</translation>
    </message>
    <message>
        <source>Alarm mail switched off: %1 queued alarm mails given up</source>
        <translation>报警邮件已关闭：放弃 %1 封排队的报警邮件</translation>
    </message>
    <message>
        <source>%1 alarm mails given up: not sent within %2 h of their event</source>
        <translation>放弃 %1 封报警邮件：事件发生后 %2 小时内未能发送</translation>
    </message>
    <message>
        <source>Alarm mail to %1 not sent yet: %2; next try in %3 s</source>
        <translation>发往 %1 的报警邮件尚未发送：%2；%3 秒后重试</translation>
    </message>
    <message>
        <source>%1 cannot be read now (%2); its alarm mails wait for a later start</source>
        <translation>%1 现在无法读取（%2）；其中的报警邮件留待以后启动时发送</translation>
    </message>
    <message>
        <source>%1 alarm mails not written at the stop: %2 could not be read at start and is left as it was</source>
        <translation>停止时 %1 封报警邮件未能写入：%2 在启动时无法读取，已原样保留</translation>
    </message>
    <message>
        <source>1 unreadable alarm mail of %1 skipped</source>
        <translation>已跳过 %1 中 1 封无法读取的报警邮件</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Communications between the agent and the UPS fault</source>
        <translation>代理与UPS通信故障</translation>
    </message>
    <message>
        <source>Battery fault</source>
        <translation>电池故障</translation>
    </message>
    <message>
        <source>Battery operation</source>
        <translation>电池供电</translation>
    </message>
    <message>
        <source>Battery low</source>
        <translation>电池电压低</translation>
    </message>
    <message>
        <source>Battery EOD</source>
        <translation>电池放电终止</translation>
    </message>
    <message>
        <source>Temperature overrun MAX-value</source>
        <translation>温度超过最大值</translation>
    </message>
    <message>
        <source>Input fault</source>
        <translation>输入故障</translation>
    </message>
    <message>
        <source>Output fault</source>
        <translation>输出故障</translation>
    </message>
    <message>
        <source>Load overrun MAX-value</source>
        <translation>负载超过最大值</translation>
    </message>
    <message>
        <source>Bypass operation</source>
        <translation>旁路供电</translation>
    </message>
    <message>
        <source>Bypass fault</source>
        <translation>旁路故障</translation>
    </message>
    <message>
        <source>The UPS output has shutdown as requested</source>
        <translation>UPS 输出已按请求关闭</translation>
    </message>
    <message>
        <source>The entire UPS has shutdown as commanded</source>
        <translation>整个 UPS 已按命令关闭</translation>
    </message>
    <message>
        <source>Charger subsystem fault</source>
        <translation>充电器故障</translation>
    </message>
    <message>
        <source>UPS output off</source>
        <translation>UPS 输出关闭</translation>
    </message>
    <message>
        <source>UPS off</source>
        <translation>UPS 关机</translation>
    </message>
    <message>
        <source>Fan fault</source>
        <translation>风扇故障</translation>
    </message>
    <message>
        <source>Fuse fault</source>
        <translation>保险丝故障</translation>
    </message>
    <message>
        <source>UPS fault</source>
        <translation>UPS 故障</translation>
    </message>
    <message>
        <source>Last diagnostic test failed</source>
        <translation>上次自检失败</translation>
    </message>
    <message>
        <source>UPS is awaiting the return of input power</source>
        <translation>UPS 正在等待输入电源恢复</translation>
    </message>
    <message>
        <source>A upsShutdownAfterDelay countdown is underway</source>
        <translation>延时关机倒计时进行中</translation>
    </message>
    <message>
        <source>The UPS will turn off power to the load</source>
        <translation>UPS 将切断负载供电</translation>
    </message>
    <message>
        <source>A test is in progress</source>
        <translation>测试正在进行</translation>
    </message>
    <message>
        <source>Rectifier operating</source>
        <translation>整流器运行</translation>
    </message>
    <message>
        <source>Inverter operating</source>
        <translation>逆变器运行</translation>
    </message>
    <message>
        <source>Battery discharging</source>
        <translation>电池放电</translation>
    </message>
    <message>
        <source>Battery boost charging</source>
        <translation>电池均充</translation>
    </message>
    <message>
        <source>Battery switch open</source>
        <translation>电池开关断开</translation>
    </message>
    <message>
        <source>Input switch open</source>
        <translation>输入开关断开</translation>
    </message>
    <message>
        <source>Output switch open</source>
        <translation>输出开关断开</translation>
    </message>
    <message>
        <source>Bypass switch open</source>
        <translation>旁路开关断开</translation>
    </message>
    <message>
        <source>Backup UPS</source>
        <translation>后备式UPS</translation>
    </message>
    <message>
        <source>Communications between agent and UPS normal</source>
        <translation>代理与UPS通信正常</translation>
    </message>
    <message>
        <source>Battery normal</source>
        <translation>电池正常</translation>
    </message>
    <message>
        <source>Utility supply normal</source>
        <translation>市电正常</translation>
    </message>
    <message>
        <source>Battery voltage normal</source>
        <translation>电池电压正常</translation>
    </message>
    <message>
        <source>Battery resume</source>
        <translation>电池恢复</translation>
    </message>
    <message>
        <source>Temperature normal</source>
        <translation>温度正常</translation>
    </message>
    <message>
        <source>Input normal</source>
        <translation>输入正常</translation>
    </message>
    <message>
        <source>Output normal</source>
        <translation>输出正常</translation>
    </message>
    <message>
        <source>The output load normal</source>
        <translation>输出负载正常</translation>
    </message>
    <message>
        <source>Inverter operation</source>
        <translation>逆变供电</translation>
    </message>
    <message>
        <source>Bypass normal</source>
        <translation>旁路正常</translation>
    </message>
    <message>
        <source>The UPS output not shutdown as requested</source>
        <translation>UPS 输出未按请求关闭</translation>
    </message>
    <message>
        <source>The entire UPS not shutdown as commanded</source>
        <translation>整个 UPS 未按命令关闭</translation>
    </message>
    <message>
        <source>Charger subsystem normal</source>
        <translation>充电器正常</translation>
    </message>
    <message>
        <source>UPS output on</source>
        <translation>UPS 输出开启</translation>
    </message>
    <message>
        <source>UPS on</source>
        <translation>UPS 开机</translation>
    </message>
    <message>
        <source>Fan normal</source>
        <translation>风扇正常</translation>
    </message>
    <message>
        <source>Fuse normal</source>
        <translation>保险丝正常</translation>
    </message>
    <message>
        <source>UPS normal</source>
        <translation>UPS 正常</translation>
    </message>
    <message>
        <source>Last diagnostic test success</source>
        <translation>上次自检成功</translation>
    </message>
    <message>
        <source>UPS is not awaiting the return of input power</source>
        <translation>UPS 未在等待输入电源恢复</translation>
    </message>
    <message>
        <source>No a upsShutdownAfterDelay countdown is underway</source>
        <translation>无延时关机倒计时</translation>
    </message>
    <message>
        <source>The UPS will not turn off power to the load</source>
        <translation>UPS 不会切断负载供电</translation>
    </message>
    <message>
        <source>No a test is in progress</source>
        <translation>无测试进行</translation>
    </message>
    <message>
        <source>Rectifier stop</source>
        <translation>整流器停止</translation>
    </message>
    <message>
        <source>Inverter stop</source>
        <translation>逆变器停止</translation>
    </message>
    <message>
        <source>Battery charging</source>
        <translation>电池充电</translation>
    </message>
    <message>
        <source>Battery float charging</source>
        <translation>电池浮充</translation>
    </message>
    <message>
        <source>Battery switch close</source>
        <translation>电池开关闭合</translation>
    </message>
    <message>
        <source>Input switch close</source>
        <translation>输入开关闭合</translation>
    </message>
    <message>
        <source>Output switch close</source>
        <translation>输出开关闭合</translation>
    </message>
    <message>
        <source>Bypass switch close</source>
        <translation>旁路开关闭合</translation>
    </message>
    <message>
        <source>Online UPS</source>
        <translation>在线式UPS</translation>
    </message>
    <message>
        <source>Other Supply</source>
        <translation>其他供电</translation>
    </message>
    <message>
        <source>None Supply</source>
        <translation>无输出</translation>
    </message>
    <message>
        <source>Utility Supply</source>
        <translation>市电供电</translation>
    </message>
    <message>
        <source>Bypass Supply</source>
        <translation>旁路供电</translation>
    </message>
    <message>
        <source>Battery Supply</source>
        <translation>电池供电</translation>
    </message>
    <message>
        <source>Booster Supply</source>
        <translation>升压供电</translation>
    </message>
    <message>
        <source>Reducer Supply</source>
        <translation>降压供电</translation>
    </message>
    <message>
        <source>Battery State</source>
        <translation>电池状态</translation>
    </message>
    <message>
        <source>Battery Life(s)</source>
        <translation>电池已供电时间(s)</translation>
    </message>
    <message>
        <source>Remaining Battery Time(min)</source>
        <translation>电池剩余时间(min)</translation>
    </message>
    <message>
        <source>Remaining Battery Capacity(%)</source>
        <translation>电池剩余容量(%)</translation>
    </message>
    <message>
        <source>Battery Voltage(V)</source>
        <translation>电池电压(V)</translation>
    </message>
    <message>
        <source>Battery Current(A)</source>
        <translation>电池电流(A)</translation>
    </message>
    <message>
        <source>Battery Temperature(`C)</source>
        <translation>电池温度(`C)</translation>
    </message>
    <message>
        <source>Number of mains failure</source>
        <translation>市电故障次数</translation>
    </message>
    <message>
        <source>Input Voltage(V)</source>
        <translation>输入电压(V)</translation>
    </message>
    <message>
        <source>Input Current(A)</source>
        <translation>输入电流(A)</translation>
    </message>
    <message>
        <source>Input Frequency(Hz)</source>
        <translation>输入频率(Hz)</translation>
    </message>
    <message>
        <source>Input Power(W)</source>
        <translation>输入功率(W)</translation>
    </message>
    <message>
        <source>Output Mode</source>
        <translation>输出模式</translation>
    </message>
    <message>
        <source>Output Frequency(Hz)</source>
        <translation>输出频率(Hz)</translation>
    </message>
    <message>
        <source>Output Voltage(V)</source>
        <translation>输出电压(V)</translation>
    </message>
    <message>
        <source>Output Current(A)</source>
        <translation>输出电流(A)</translation>
    </message>
    <message>
        <source>Output Power(W)</source>
        <translation>输出功率(W)</translation>
    </message>
    <message>
        <source>Output Load(%)</source>
        <translation>输出负载(%)</translation>
    </message>
    <message>
        <source>Bypass Frequency(Hz)</source>
        <translation>旁路频率(Hz)</translation>
    </message>
    <message>
        <source>Bypass Voltage(V)</source>
        <translation>旁路电压(V)</translation>
    </message>
    <message>
        <source>Bypass Current(A)</source>
        <translation>旁路电流(A)</translation>
    </message>
    <message>
        <source>Bypass Power(W)</source>
        <translation>旁路功率(W)</translation>
    </message>
    <message>
        <source>Input Voltage R/S/T(V)</source>
        <translation>输入电压 R/S/T(V)</translation>
    </message>
    <message>
        <source>Input Current R/S/T(A)</source>
        <translation>输入电流 R/S/T(A)</translation>
    </message>
    <message>
        <source>Input Frequency R/S/T(Hz)</source>
        <translation>输入频率 R/S/T(Hz)</translation>
    </message>
    <message>
        <source>Input Power R/S/T(W)</source>
        <translation>输入功率 R/S/T(W)</translation>
    </message>
    <message>
        <source>Output Voltage R/S/T(V)</source>
        <translation>输出电压 R/S/T(V)</translation>
    </message>
    <message>
        <source>Output Current R/S/T(A)</source>
        <translation>输出电流 R/S/T(A)</translation>
    </message>
    <message>
        <source>Output Power R/S/T(W)</source>
        <translation>输出功率 R/S/T(W)</translation>
    </message>
    <message>
        <source>Output Load R/S/T(%)</source>
        <translation>输出负载 R/S/T(%)</translation>
    </message>
    <message>
        <source>Bypass Voltage R/S/T(V)</source>
        <translation>旁路电压 R/S/T(V)</translation>
    </message>
    <message>
        <source>Bypass Current R/S/T(A)</source>
        <translation>旁路电流 R/S/T(A)</translation>
    </message>
    <message>
        <source>Bypass Power R/S/T(W)</source>
        <translation>旁路功率 R/S/T(W)</translation>
    </message>
    <message>
        <source>Rated Input Voltage(V)</source>
        <translation>额定输入电压(V)</translation>
    </message>
    <message>
        <source>Rated Input Frequency(Hz)</source>
        <translation>额定输入频率(Hz)</translation>
    </message>
    <message>
        <source>Rated Output Voltage(V)</source>
        <translation>额定输出电压(V)</translation>
    </message>
    <message>
        <source>Rated Output Frequency(Hz)</source>
        <translation>额定输出频率(Hz)</translation>
    </message>
    <message>
        <source>Rated Active Power(W)</source>
        <translation>额定有功功率(W)</translation>
    </message>
    <message>
        <source>Rated Apparent Power(VA)</source>
        <translation>额定视在功率(VA)</translation>
    </message>
    <message>
        <source>Rated Battery-Powered Time(min)</source>
        <translation>额定电池供电时间(min)</translation>
    </message>
    <message>
        <source>Buzzer State</source>
        <translation>蜂鸣器状态</translation>
    </message>
    <message>
        <source>Undervoltage Point(V)</source>
        <translation>欠压点(V)</translation>
    </message>
    <message>
        <source>Overvoltage Point(V)</source>
        <translation>过压点(V)</translation>
    </message>
    <message>
        <source>Manufacturer Name</source>
        <translation>厂商名称</translation>
    </message>
    <message>
        <source>UPS Model</source>
        <translation>UPS 型号</translation>
    </message>
    <message>
        <source>UPS Software Version</source>
        <translation>UPS 软件版本</translation>
    </message>
    <message>
        <source>UPS Ident Attached Devices</source>
        <translation>UPS 所接设备</translation>
    </message>
    <message>
        <source>Agent Software Version</source>
        <translation>代理软件版本</translation>
    </message>
    <message>
        <source>System Name</source>
        <translation>系统名称</translation>
    </message>
    <message>
        <source>Agent Location</source>
        <translation>代理位置</translation>
    </message>
    <message>
        <source>Warnning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>SNMP Create Fail!</source>
        <translation>SNMP 创建失败！</translation>
    </message>
    <message>
        <source>Communications fault with the agent</source>
        <translation>与代理通信故障</translation>
    </message>
    <message>
        <source>Communications normal with the agent</source>
        <translation>与代理通信正常</translation>
    </message>
    <message>
        <source>system software error</source>
        <translation>系统软件错误</translation>
    </message>
    <message>
        <source>this is test SMS!</source>
        <translation>这是测试短信！</translation>
    </message>
    <message>
        <source>Only Read</source>
        <translation>只读</translation>
    </message>
    <message>
        <source>Read/Write</source>
        <translation>读写</translation>
    </message>
    <message>
        <source>Administrator</source>
        <translation>管理员</translation>
    </message>
    <message>
        <source>manufacturer User</source>
        <translation>厂家用户</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>正常</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>低</translation>
    </message>
    <message>
        <source>Depleted</source>
        <translation>耗尽</translation>
    </message>
    <message>
        <source>Serial port close</source>
        <translation>串口关闭</translation>
    </message>
    <message>
        <source>Serial port open failure</source>
        <translation>串口打开失败</translation>
    </message>
    <message>
        <source>Modem connection failure</source>
        <translation>调制解调器连接失败</translation>
    </message>
    <message>
        <source>Modem connection is successful</source>
        <translation>调制解调器连接成功</translation>
    </message>
    <message>
        <source>Select Device:</source>
        <translation>选中设备：</translation>
    </message>
    <message>
        <source>Data Log</source>
        <translation>数据记录</translation>
    </message>
    <message>
        <source>Event Log</source>
        <translation>事件记录</translation>
    </message>
    <message>
        <source>System Set</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>Email Set</source>
        <translation>邮件设置</translation>
    </message>
    <message>
        <source>SMS Set</source>
        <translation>短信设置</translation>
    </message>
    <message>
        <source>Add Device</source>
        <translation>添加设备</translation>
    </message>
    <message>
        <source>Modify Device</source>
        <translation>修改设备</translation>
    </message>
    <message>
        <source>Delete Device</source>
        <translation>删除设备</translation>
    </message>
    <message>
        <source>Import Device</source>
        <translation>导入设备</translation>
    </message>
    <message>
        <source>Export Device</source>
        <translation>导出设备</translation>
    </message>
    <message>
        <source>Exit System</source>
        <translation>退出系统</translation>
    </message>
    <message>
        <source>Change Password(&amp;C)</source>
        <translation>修改密码(&amp;C)</translation>
    </message>
    <message>
        <source>User Manage(&amp;M)</source>
        <translation>用户管理(&amp;M)</translation>
    </message>
    <message>
        <source>Map Show</source>
        <translation>地图显示</translation>
    </message>
    <message>
        <source>Change Background</source>
        <translation>更换背景</translation>
    </message>
    <message>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <source>System(&amp;S)</source>
        <translation>系统(&amp;S)</translation>
    </message>
    <message>
        <source>Device(&amp;D)</source>
        <translation>设备(&amp;D)</translation>
    </message>
    <message>
        <source>User(&amp;U)</source>
        <translation>用户(&amp;U)</translation>
    </message>
    <message>
        <source>Log(&amp;L)</source>
        <translation>记录(&amp;L)</translation>
    </message>
    <message>
        <source>Display Mode</source>
        <translation>显示方式</translation>
    </message>
    <message>
        <source>Help(&amp;H)</source>
        <translation>帮助(&amp;H)</translation>
    </message>
    <message>
        <source>Minimize(&amp;N)</source>
        <translation>最小化(&amp;N)</translation>
    </message>
    <message>
        <source>Maximize(&amp;X)</source>
        <translation>最大化(&amp;X)</translation>
    </message>
    <message>
        <source>Resume(&amp;R)</source>
        <translation>还原(&amp;R)</translation>
    </message>
    <message>
        <source>Exit(&amp;Q)</source>
        <translation>退出(&amp;Q)</translation>
    </message>
    <message>
        <source>Volume Alarm</source>
        <translation>声音报警</translation>
    </message>
    <message>
        <source>SMS Event</source>
        <translation>短信事件</translation>
    </message>
    <message>
        <source>Confirmed Events</source>
        <translation>确认事件</translation>
    </message>
    <message>
        <source>User:</source>
        <translation>用户：</translation>
    </message>
    <message>
        <source>User Level:</source>
        <translation>用户级别：</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>时间：</translation>
    </message>
    <message>
        <source>Run time:</source>
        <translation>运行时间：</translation>
    </message>
    <message>
        <source>Device Manage</source>
        <translation>设备管理</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Device IP</source>
        <translation>设备IP</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>事件</translation>
    </message>
    <message>
        <source>New Event</source>
        <translation>新事件</translation>
    </message>
    <message>
        <source>Root Node</source>
        <translation>根节点</translation>
    </message>
    <message>
        <source>System Tool Bar</source>
        <translation>系统工具栏</translation>
    </message>
    <message>
        <source>Device Tool Bar</source>
        <translation>设备工具栏</translation>
    </message>
    <message>
        <source>Alarm(&amp;A)</source>
        <translation>告警(&amp;A)</translation>
    </message>
    <message>
        <source>Alarm Tool Bar</source>
        <translation>告警工具栏</translation>
    </message>
    <message>
        <source>Log Tool Bar</source>
        <translation>日志工具栏</translation>
    </message>
    <message>
        <source>Exit Tool Bar</source>
        <translation>退出工具栏</translation>
    </message>
    <message>
        <source>Are you sure to confirmed all events?</source>
        <translation>确定要确认所有事件吗？</translation>
    </message>
    <message>
        <source>SMS flag:</source>
        <translation>短信状态：</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Do you want to exit Quorvalent?</source>
        <translation>确定要退出 Quorvalent 吗？</translation>
    </message>
    <message>
        <source>Email Setting</source>
        <translation>邮件设置</translation>
    </message>
    <message>
        <source>SMS Setting</source>
        <translation>短信设置</translation>
    </message>
    <message>
        <source>System Setting</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>The Local Map</source>
        <translation>本地地图</translation>
    </message>
    <message>
        <source>User Manage</source>
        <translation>用户管理</translation>
    </message>
    <message>
        <source>About Quorvalent</source>
        <translation>关于 Quorvalent</translation>
    </message>
    <message>
        <source>Modify Equipment</source>
        <translation>修改设备</translation>
    </message>
    <message>
        <source>Are you sure to delete device:</source>
        <translation>确定要删除设备:</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete the device failed!</source>
        <translation>删除设备失败!</translation>
    </message>
    <message>
        <source>The device does not exist!</source>
        <translation>设备不存在!</translation>
    </message>
    <message>
        <source>Import Devices</source>
        <translation>导入设备</translation>
    </message>
    <message>
        <source>Do you want to import devices.All the old data will be lost, and restart the currently running application, whether to continue?</source>
        <translation>是否导入设备?所有旧数据将丢失,并需重新启动当前运行的程序,是否继续?</translation>
    </message>
    <message>
        <source>Excel file</source>
        <translation>设备文件</translation>
    </message>
    <message>
        <source>Files (device.db)</source>
        <translation>文件 (device.db)</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>%1 could not be read. It was kept aside as %2 and a new one was started.</source>
        <translation>无法读取 %1。它已另存为 %2，并已新建一个文件。</translation>
    </message>
    <message>
        <source>%1 could not be read. It was kept aside as %2 and a new user list was started that holds only the initial account "admin" with the initial password. Log in with it and change that password at once.</source>
        <translation>无法读取 %1。它已另存为 %2，并已新建一个用户列表，其中只有使用初始密码的初始账户“admin”。请用它登录并立即修改该密码。</translation>
    </message>
    <message>
        <source>The device table in %1 had the wrong shape and was replaced by an empty one. Its rows are kept in %2.</source>
        <translation>%1 中的设备表结构不正确，已换成一个空表。原有的行保存在 %2 中。</translation>
    </message>
    <message>
        <source>%1 is held by another program and could not be read. It was left untouched: close the other program and start the station again.</source>
        <translation>%1 被其他程序占用，无法读取。文件未被改动：请关闭该程序后重新启动本站。</translation>
    </message>
    <message>
        <source>%1 is no longer held by another program and has been loaded.</source>
        <translation>%1 已不再被其他程序占用，已载入。</translation>
    </message>
    <message>
        <source>%1 is held by another program and not loaded yet. Devices can be added once it is loaded.</source>
        <translation>%1 被其他程序占用，尚未载入。载入后才能添加设备。</translation>
    </message>
    <message>
        <source>The device table in %1 has the wrong shape, so no device was loaded. It could not be replaced (%2) and was left untouched.</source>
        <translation>%1 中的设备表结构不正确，因此没有载入任何设备。该表无法替换（%2），文件未被改动。</translation>
    </message>
    <message>
        <source>%1 cannot be opened now (%2). It was left untouched.</source>
        <translation>现在无法打开 %1（%2）。文件未被改动。</translation>
    </message>
    <message>
        <source>The disk holding %1 is full (%2). Records are not written until space is freed.</source>
        <translation>存放 %1 的磁盘已满（%2）。在释放空间之前不会写入记录。</translation>
    </message>
    <message>
        <source>%1 could not be read and could not be kept aside as %2 (%3). It was left untouched and nothing was loaded from it: make its directory writable or move the file away, then start the station again.</source>
        <translation>无法读取 %1，也无法将其另存为 %2（%3）。该文件保持原样，未从中加载任何内容：请使其所在目录可写或将该文件移走，然后重新启动监控站。</translation>
    </message>
    <message>
        <source>%1 holds an address that is not valid: nothing was imported.</source>
        <translation>%1 含有无效的地址：未导入任何内容。</translation>
    </message>
    <message>
        <source>The devices could not be imported.</source>
        <translation>无法导入设备。</translation>
    </message>
    <message>
        <source>The devices could not be exported: %1</source>
        <translation>无法导出设备：%1</translation>
    </message>
    <message>
        <source>%1 is no longer held by another program and has been loaded. The recipients entered while it was held have been stored in it.</source>
        <translation>%1 已不再被另一个程序占用，并已加载。占用期间输入的接收者已存入其中。</translation>
    </message>
    <message>
        <source>%1 is no longer held by another program and has been loaded. The recipients entered while it was held could not be stored in it (%2): they are used only until the station stops.</source>
        <translation>%1 已不再被另一个程序占用，并已加载。占用期间输入的接收者无法存入其中（%2）：它们只在本站停止前使用。</translation>
    </message>
    <message>
        <source>The row journal segment %1 was set aside as %2 (%3).</source>
        <translation>行日志段 %1 已另存为 %2（%3）。</translation>
    </message>
    <message>
        <source>The row journal segment %1 could not be set aside (%2): it was left as it is.</source>
        <translation>行日志段 %1 无法另存（%2）：它保持原样。</translation>
    </message>
    <message>
        <source>The row journal segment %1 cannot be written (%2). Rows wait in memory only until their day files take them.</source>
        <translation>行日志段 %1 无法写入（%2）。各行仅在内存中等待，直到写入其日文件。</translation>
    </message>
    <message>
        <source>%1 files could not be read. Each was kept aside under the name shown beside it, and a new one was started.</source>
        <translation>%1 个文件无法读取。每个文件已按其旁边所示的名称另存，并已新建一个文件。</translation>
    </message>
    <message>
        <source>%1 files could not be read and could not be kept aside (the reason is shown beside each). They were left untouched and nothing was loaded from them: make their directories writable or move the files away, then start the station again.</source>
        <translation>%1 个文件无法读取，也无法另存（原因见各文件旁）。这些文件保持不变，未从中加载任何内容：请使其目录可写或将文件移走，然后重新启动本站。</translation>
    </message>
    <message>
        <source>%1 files are held by another program and could not be read. They were left untouched: close the other program and start the station again.</source>
        <translation>%1 个文件被另一个程序占用，无法读取。这些文件保持不变：请关闭该程序，然后重新启动本站。</translation>
    </message>
    <message>
        <source>%1 files cannot be opened now (the reason is shown beside each). They were left untouched.</source>
        <translation>%1 个文件现在无法打开（原因见各文件旁）。这些文件保持不变。</translation>
    </message>
    <message>
        <source>The disk is full for %1 files (the reason is shown beside each). Records are not written until space is freed.</source>
        <translation>%1 个文件所在的磁盘已满（原因见各文件旁）。在释放空间之前不会写入记录。</translation>
    </message>
    <message>
        <source>%1 row journal segments were set aside, each under the name shown beside it with the reason.</source>
        <translation>%1 个行日志段已另存，各自的名称及原因见其旁。</translation>
    </message>
    <message>
        <source>%1 row journal segments could not be set aside (the reason is shown beside each): they were left as they are.</source>
        <translation>%1 个行日志段无法另存（原因见各段旁）：它们保持原样。</translation>
    </message>
    <message>
        <source>%1 notices of this kind came; each is listed below. The newest: %2</source>
        <translation>收到 %1 条此类通知，均列于下方。最新一条：%2</translation>
    </message>
    <message>
        <source>%1 is held by another program. Its rows wait in the row journal and are written when it comes free; the other day files go on.</source>
        <translation>%1 被另一个程序占用。其各行在行日志中等待，待其释放后写入；其他日文件照常写入。</translation>
    </message>
    <message>
        <source>The clock went back from %1 to %2. Rows keep the local time: the readings of the repeated time are written after the rows already in the day files, so until the clock passes %1 again a time may have two rows.</source>
        <translation>时钟从 %1 回拨到了 %2。各行保留本地时间：重复时段的读数写在日文件中已有的行之后，因此在时钟再次经过 %1 之前，同一时间可能有两行。</translation>
    </message>
    <message>
        <source>%1 day files are held by another program. Their rows wait in the row journal and are written when they come free; the other day files go on.</source>
        <translation>%1 个日文件被另一个程序占用。其各行在行日志中等待，待其释放后写入；其他日文件照常写入。</translation>
    </message>
</context>
<context>
    <name>MapSetDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>The local map</source>
        <translation>本地地图</translation>
    </message>
    <message>
        <source>Local map file path:</source>
        <translation>本地地图文件路径:</translation>
    </message>
    <message>
        <source>View</source>
        <translation>浏览</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Change Background</source>
        <translation>更换背景</translation>
    </message>
    <message>
        <source>Images (*.png *.xpm *.jpg)</source>
        <translation>图片 (*.png *.xpm *.jpg)</translation>
    </message>
</context>
<context>
    <name>MapShowForm</name>
    <message>
        <source>Add Device</source>
        <translation>添加设备</translation>
    </message>
    <message>
        <source>Delete Device</source>
        <translation>删除设备</translation>
    </message>
    <message>
        <source>The device list could not be written.</source>
        <translation>无法写入设备列表。</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The new place of %1 was not stored. %2</source>
        <translation>%1 的新位置未保存。%2</translation>
    </message>
</context>
<context>
    <name>NotifyField</name>
    <message>
        <source>paused, check Email Set</source>
        <translation>已暂停，请检查邮件设置</translation>
    </message>
    <message>
        <source>paused, check SMS Set</source>
        <translation>已暂停，请检查短信设置</translation>
    </message>
    <message>
        <source>failing</source>
        <translation>发送失败</translation>
    </message>
    <message>
        <source>%1 waiting</source>
        <translation>%1 条等待中</translation>
    </message>
    <message>
        <source>next try %1</source>
        <translation>下次尝试 %1</translation>
    </message>
    <message>
        <source>refused %1</source>
        <translation>已拒收 %1</translation>
    </message>
    <message>
        <source>refused %1 +%2</source>
        <translation>已拒收 %1 及另外 %2 个</translation>
    </message>
    <message>
        <source>no event selected</source>
        <translation>未选择事件</translation>
    </message>
    <message>
        <source>%1 damaged queue lines skipped</source>
        <translation>已跳过队列中 %1 行损坏记录</translation>
    </message>
    <message>
        <source>Mail: OK</source>
        <translation>邮件：正常</translation>
    </message>
    <message>
        <source>SMS: OK</source>
        <translation>短信：正常</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>Mail: %1</source>
        <translation>邮件：%1</translation>
    </message>
    <message>
        <source>SMS: %1</source>
        <translation>短信：%1</translation>
    </message>
    <message>
        <source>Refused for good: %1</source>
        <translation>永久拒收：%1</translation>
    </message>
    <message>
        <source>No event is selected in Email Set: no alarm mail is sent.</source>
        <translation>邮件设置中未选择任何事件：不会发送报警邮件。</translation>
    </message>
    <message>
        <source>No event is selected in SMS Set: no alarm SMS is sent.</source>
        <translation>短信设置中未选择任何事件：不会发送报警短信。</translation>
    </message>
    <message>
        <source>1 damaged queue line skipped</source>
        <translation>已跳过队列中 1 行损坏记录</translation>
    </message>
    <message>
        <source>Refused, tried again later: %1</source>
        <translation>被拒绝，稍后重试：%1</translation>
    </message>
</context>
<context>
    <name>NotifyJournal</name>
    <message>
        <source>, the last one cut short</source>
        <translation>，最后一行被截断</translation>
    </message>
    <message>
        <source>; every other line was read</source>
        <translation>；其余各行均已读取</translation>
    </message>
    <message>
        <source>; the file as it was is kept as %1</source>
        <translation>；原文件已另存为 %1</translation>
    </message>
    <message>
        <source>; the file could not be kept aside and is kept as it is</source>
        <translation>；无法另存原文件，文件保持原样</translation>
    </message>
</context>
<context>
    <name>Properties</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>USM</source>
        <translation>USM</translation>
    </message>
    <message>
        <source>SecurityName</source>
        <translation>安全名称</translation>
    </message>
    <message>
        <source>AuthProtocol</source>
        <translation>认证协议</translation>
    </message>
    <message>
        <source>AuthPassword</source>
        <translation>认证密码</translation>
    </message>
    <message>
        <source>PrivProtocol</source>
        <translation>加密协议</translation>
    </message>
    <message>
        <source>PrivPassword</source>
        <translation>加密密码</translation>
    </message>
    <message>
        <source>None</source>
        <translation>无</translation>
    </message>
    <message>
        <source>HMAC-MD5</source>
        <translation>HMAC-MD5</translation>
    </message>
    <message>
        <source>HMAC-SHA</source>
        <translation>HMAC-SHA</translation>
    </message>
    <message>
        <source>DES</source>
        <translation>DES</translation>
    </message>
    <message>
        <source>AES128</source>
        <translation>AES128</translation>
    </message>
    <message>
        <source>AES196</source>
        <translation>AES196</translation>
    </message>
    <message>
        <source>AES256</source>
        <translation>AES256</translation>
    </message>
    <message>
        <source>Add new user</source>
        <translation>添加新用户</translation>
    </message>
    <message>
        <source>Delete User</source>
        <translation>删除用户</translation>
    </message>
    <message>
        <source>Delete the selected user</source>
        <translation>删除选中的用户</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset the values to the old values</source>
        <translation>恢复为原来的值</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Changes are only stored if this button is clicked</source>
        <translation>只有点击此按钮才会保存更改</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Add User Dialog</source>
        <translation>添加用户对话框</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>A pass phrase must have at least 8 characters. Nothing was stored.</source>
        <translation>密码短语至少需要 8 个字符。未保存任何内容。</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The program has been in operation!</source>
        <translation>程序已经在运行！</translation>
    </message>
    <message>
        <source>A station already works on the program directory %1: one station runs per program directory.</source>
        <translation>已有一个站点在程序目录 %1 上工作：每个程序目录只运行一个站点。</translation>
    </message>
    <message>
        <source>A station already runs with the temporary directory %1: one station runs per temporary directory, whatever its program directory. To run this one beside it, start it with TMPDIR set to a directory of its own.</source>
        <translation>已有一个站点使用临时目录 %1 运行：每个临时目录只运行一个站点，与程序目录无关。要在它旁边运行本站点，请把 TMPDIR 设为本站点自己的目录后再启动。</translation>
    </message>
    <message>
        <source>The open-file limit (%1) lets the station poll at most %2 of the %3 Modbus/TCP units. Raise the hard limit of open files to poll them all.</source>
        <translation>打开文件数限制（%1）只允许本站最多轮询 %3 台 Modbus/TCP 设备中的 %2 台。请提高打开文件数的硬限制以轮询全部设备。</translation>
    </message>
    <message>
        <source>Quorvalent test E-mail</source>
        <translation>Quorvalent 测试邮件</translation>
    </message>
    <message>
        <source>If you receive this message, your E-mail settings correct!</source>
        <translation>如果您收到此邮件，说明您的邮件设置正确！</translation>
    </message>
    <message>
        <source>Time (hh:mm:ss)</source>
        <translation>时间 (hh:mm:ss)</translation>
    </message>
    <message>
        <source>No sender E-mail address is set, so no message was sent.</source>
        <translation>未设置发件人邮箱地址，因此未发送任何邮件。</translation>
    </message>
    <message>
        <source>The lock file %1 cannot be used (%2), so another station could work on the same files. The station does not start: remove the file or put it right, then start again.</source>
        <translation>锁文件 %1 无法使用（%2），因此另一个监控站可能在使用相同的文件。监控站不会启动：请删除或修复该文件，然后重新启动。</translation>
    </message>
</context>
<context>
    <name>RTDataForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Real-time information interface</source>
        <translation>实时信息界面</translation>
    </message>
    <message>
        <source>Real Info</source>
        <translation>实时信息</translation>
    </message>
    <message>
        <source>Battery Info</source>
        <translation>电池信息</translation>
    </message>
    <message>
        <source>Input Info</source>
        <translation>输入信息</translation>
    </message>
    <message>
        <source>Output Info</source>
        <translation>输出信息</translation>
    </message>
    <message>
        <source>Bypass Info</source>
        <translation>旁路信息</translation>
    </message>
</context>
<context>
    <name>RTEventForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Real-time event interface</source>
        <translation>实时事件界面</translation>
    </message>
    <message>
        <source>Yes</source>
        <translation>是</translation>
    </message>
    <message>
        <source>No</source>
        <translation>否</translation>
    </message>
    <message>
        <source>Event Info</source>
        <translation>事件信息</translation>
    </message>
    <message>
        <source>UPS Info</source>
        <translation>UPS信息</translation>
    </message>
    <message>
        <source>Battery Info</source>
        <translation>电池信息</translation>
    </message>
    <message>
        <source>Input/output Info</source>
        <translation>输入/输出信息</translation>
    </message>
    <message>
        <source>Other Info</source>
        <translation>其他信息</translation>
    </message>
</context>
<context>
    <name>RTSingleGraphForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Real chart information interface</source>
        <translation>实时图表界面</translation>
    </message>
    <message>
        <source>Single-phase UPS Data Table Display</source>
        <translation>单相UPS数据表格显示</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>文本</translation>
    </message>
    <message>
        <source>Single-phase UPS Data Graphic Display</source>
        <translation>单相UPS数据图形显示</translation>
    </message>
    <message>
        <source>(0)</source>
        <translation>(0)</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>℃</source>
        <translation>℃</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>Current Value:</source>
        <translation>当前值：</translation>
    </message>
</context>
<context>
    <name>RTThreeGraphForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Real chart information interface</source>
        <translation>实时图表界面</translation>
    </message>
    <message>
        <source>Three-phase UPS Data Table Display</source>
        <translation>三相UPS数据表格显示</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>文本</translation>
    </message>
    <message>
        <source>Three-phase UPS Data Graphic Display</source>
        <translation>三相UPS数据图形显示</translation>
    </message>
    <message>
        <source>Input</source>
        <translation>输入</translation>
    </message>
    <message>
        <source>Input Voltage:</source>
        <translation>输入电压：</translation>
    </message>
    <message>
        <source>R(V)</source>
        <translation>R(V)</translation>
    </message>
    <message>
        <source>S(V)</source>
        <translation>S(V)</translation>
    </message>
    <message>
        <source>T(V)</source>
        <translation>T(V)</translation>
    </message>
    <message>
        <source>Input Frequery:</source>
        <translation>输入频率：</translation>
    </message>
    <message>
        <source>R(Hz)</source>
        <translation>R(Hz)</translation>
    </message>
    <message>
        <source>S(Hz)</source>
        <translation>S(Hz)</translation>
    </message>
    <message>
        <source>T(Hz)</source>
        <translation>T(Hz)</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>输出</translation>
    </message>
    <message>
        <source>Output Voltage:</source>
        <translation>输出电压：</translation>
    </message>
    <message>
        <source>Output Frequery:</source>
        <translation>输出频率：</translation>
    </message>
    <message>
        <source>Bypass</source>
        <translation>旁路</translation>
    </message>
    <message>
        <source>Bypass Voltage:</source>
        <translation>旁路电压：</translation>
    </message>
    <message>
        <source>Bypass Frequery:</source>
        <translation>旁路频率：</translation>
    </message>
    <message>
        <source>R(hz)</source>
        <translation>R(Hz)</translation>
    </message>
    <message>
        <source>%</source>
        <translation>%</translation>
    </message>
    <message>
        <source>℃</source>
        <translation>℃</translation>
    </message>
    <message>
        <source>V</source>
        <translation>V</translation>
    </message>
    <message>
        <source>A</source>
        <translation>A</translation>
    </message>
    <message>
        <source>Current Value:</source>
        <translation>当前值：</translation>
    </message>
</context>
<context>
    <name>RateInfoForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Rate information interface</source>
        <translation>额定信息界面</translation>
    </message>
    <message>
        <source>UPS Info</source>
        <translation>UPS信息</translation>
    </message>
    <message>
        <source>Rate Info</source>
        <translation>额定信息</translation>
    </message>
    <message>
        <source>Other Info</source>
        <translation>其他信息</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>关</translation>
    </message>
    <message>
        <source>On</source>
        <translation>开</translation>
    </message>
</context>
<context>
    <name>ReportOutput</name>
    <message>
        <source>Print</source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Saving row %1 of %2</source>
        <translation>正在保存：第 %1 行，共 %2 行</translation>
    </message>
    <message>
        <source>The report has %1 pages: pages %2 to %3 are past its end. Nothing was printed.</source>
        <translation>报表共 %1 页：第 %2 至 %3 页超出了报表末尾。未打印任何内容。</translation>
    </message>
    <message>
        <source>The report is incomplete: another program held the file, and rows %1 of %2 could not be read.</source>
        <translation>报表不完整：另一个程序占用了该文件，共 %2 行中的第 %1 行无法读取。</translation>
    </message>
    <message>
        <source>file open failed</source>
        <translation>文件打开失败</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>the printer did not take it</source>
        <translation>打印机未接受</translation>
    </message>
    <message>
        <source>The report could not be printed: the printer did not take it.</source>
        <translation>报表无法打印：打印机未接受。</translation>
    </message>
    <message>
        <source>The report could not be written to %1: %2. The file there before is kept.</source>
        <translation>报表无法写入 %1：%2。原有文件保持不变。</translation>
    </message>
    <message>
        <source>%1 could not be written: %2. The file there before is kept.</source>
        <translation>%1 无法写入：%2。原有文件保持不变。</translation>
    </message>
    <message>
        <source>a named pipe</source>
        <translation>命名管道</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>套接字</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>The report was not printed: %1 is %2, not a file. Choose a file to print to.</source>
        <translation>报表未打印：%1 是%2，不是文件。请选择一个文件作为打印目标。</translation>
    </message>
    <message>
        <source>The report could not be written to %1: its folder refused the file (%2).</source>
        <translation>报表无法写入 %1：其所在文件夹拒绝了该文件（%2）。</translation>
    </message>
</context>
<context>
    <name>ReportPrinter</name>
    <message>
        <source>Measuring the rows: %1 of %2</source>
        <translation>正在测量行：第 %1 行，共 %2 行</translation>
    </message>
    <message>
        <source>Laying out the pages: row %1 of %2</source>
        <translation>正在排版：第 %1 行，共 %2 行</translation>
    </message>
    <message>
        <source>Printing page %1 of %2</source>
        <translation>正在打印：第 %1 页，共 %2 页</translation>
    </message>
    <message>
        <source>Rows %1 to %2 could not be read: another program held the file.</source>
        <translation>第 %1 至 %2 行无法读取：另一个程序占用了该文件。</translation>
    </message>
</context>
<context>
    <name>ReportProgress</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Another program is using the file: waiting for it (%1 s of at most %2 s).</source>
        <translation>另一个程序正在使用该文件：正在等待（已等 %1 秒，最多 %2 秒）。</translation>
    </message>
    <message>
        <source>The station is writing the file: waiting for it (%1 s of at most %2 s).</source>
        <translation>本站正在写入该文件：正在等待（已等 %1 秒，最多 %2 秒）。</translation>
    </message>
</context>
<context>
    <name>SMSEventDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>SMS Event</source>
        <translation>短信事件</translation>
    </message>
    <message>
        <source>Save as</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>打印</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>清空</translation>
    </message>
    <message>
        <source>Faild</source>
        <translation>失败</translation>
    </message>
    <message>
        <source>Success</source>
        <translation>成功</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Phone</source>
        <translation>电话</translation>
    </message>
    <message>
        <source>Event Description</source>
        <translation>事件描述</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>状态</translation>
    </message>
    <message>
        <source>Save As</source>
        <translation>另存为</translation>
    </message>
    <message>
        <source>warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Delete Records?</source>
        <translation>删除记录?</translation>
    </message>
</context>
<context>
    <name>SMSPhoneNumberDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>Phone number</source>
        <translation>电话号码</translation>
    </message>
    <message>
        <source>Phone number:</source>
        <translation>电话号码：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Illegal format!</source>
        <translation>格式非法！</translation>
    </message>
</context>
<context>
    <name>SMSSetDialog</name>
    <message>
        <source>Alarm SMS is on, but no event is selected: no alarm SMS is sent. Choose the events with Event selection.</source>
        <translation>报警短信已开启，但未选择任何事件：不会发送报警短信。请通过事件选择来选择事件。</translation>
    </message>
    <message>
        <source>The phone number list could not be stored in %1: it is used only until the station stops.</source>
        <translation>电话号码列表无法保存到 %1：它只在本站停止前有效。</translation>
    </message>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>SMS Status</source>
        <translation>短信状态</translation>
    </message>
    <message>
        <source>Communication status</source>
        <translation>通信状态</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>型号</translation>
    </message>
    <message>
        <source>Operator</source>
        <translation>运营商</translation>
    </message>
    <message>
        <source>Manufacturer</source>
        <translation>制造商</translation>
    </message>
    <message>
        <source>Signal Quality</source>
        <translation>信号质量</translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation>软件版本</translation>
    </message>
    <message>
        <source>SMS Service Centre Address</source>
        <translation>短信服务中心地址</translation>
    </message>
    <message>
        <source>Start SMS function</source>
        <translation>启用短信功能</translation>
    </message>
    <message>
        <source>SMS Setting</source>
        <translation>短信设置</translation>
    </message>
    <message>
        <source>Network Standard</source>
        <translation>网络制式</translation>
    </message>
    <message>
        <source>Serial name</source>
        <translation>串口名称</translation>
    </message>
    <message>
        <source>Phone Number to Receive Event Notifications</source>
        <translation>接收事件通知的电话号码</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>Modify</source>
        <translation>修改</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Event selection</source>
        <translation>事件选择</translation>
    </message>
    <message>
        <source>Event Setting</source>
        <translation>事件设置</translation>
    </message>
    <message>
        <source>Test Set</source>
        <translation>测试设置</translation>
    </message>
    <message>
        <source>Test number</source>
        <translation>测试号码</translation>
    </message>
    <message>
        <source>Send test message</source>
        <translation>发送测试消息</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Serial port close</source>
        <translation>串口关闭</translation>
    </message>
    <message>
        <source>Serial port open failure</source>
        <translation>串口打开失败</translation>
    </message>
    <message>
        <source>Modem connection failure</source>
        <translation>调制解调器连接失败</translation>
    </message>
    <message>
        <source>Communication OK</source>
        <translation>通信正常</translation>
    </message>
    <message>
        <source>Adding Phone number</source>
        <translation>添加电话号码</translation>
    </message>
    <message>
        <source>Modify Phone number</source>
        <translation>修改电话号码</translation>
    </message>
    <message>
        <source>Event Selection</source>
        <translation>事件选择</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>Illegal format!</source>
        <translation>格式非法！</translation>
    </message>
    <message>
        <source>Test SMS not queued: SMS is switched off; tick Start SMS function and press OK first</source>
        <translation>测试短信未排队：短信功能未开启；请先勾选“启用短信功能”并按“确定”</translation>
    </message>
    <message>
        <source>Test SMS to %1 queued</source>
        <translation>发往 %1 的测试短信已排队</translation>
    </message>
    <message>
        <source>Test SMS to %1 being sent</source>
        <translation>正在发送发往 %1 的测试短信</translation>
    </message>
    <message>
        <source>Test SMS to %1 waits for the modem: %2</source>
        <translation>发往 %1 的测试短信正在等待调制解调器：%2</translation>
    </message>
    <message>
        <source>Test SMS to %1 sent at %2</source>
        <translation>发往 %1 的测试短信已于 %2 发出</translation>
    </message>
    <message>
        <source>Test SMS to %1 refused by the network: %2</source>
        <translation>发往 %1 的测试短信被网络拒绝：%2</translation>
    </message>
    <message>
        <source>Test SMS to %1 not sent: %2</source>
        <translation>发往 %1 的测试短信未发送：%2</translation>
    </message>
</context>
<context>
    <name>SetInfoForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Setting information interface</source>
        <translation>设置信息界面</translation>
    </message>
    <message>
        <source>Device test</source>
        <translation>设备测试</translation>
    </message>
    <message>
        <source>UPS Self-test for 10 seconds</source>
        <translation>UPS自检10秒</translation>
    </message>
    <message>
        <source>UPS Discharge test</source>
        <translation>UPS放电测试</translation>
    </message>
    <message>
        <source>minute</source>
        <translation>分钟</translation>
    </message>
    <message>
        <source>UPS Discharge test to low voltage</source>
        <translation>UPS放电至低电压测试</translation>
    </message>
    <message>
        <source>Cancel the UPS test</source>
        <translation>取消UPS测试</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Test cycle</source>
        <translation>测试周期</translation>
    </message>
    <message>
        <source>Self-test </source>
        <translation>自检 </translation>
    </message>
    <message>
        <source>Interval:</source>
        <translation>间隔：</translation>
    </message>
    <message>
        <source>days</source>
        <translation>天</translation>
    </message>
    <message>
        <source>Time:</source>
        <translation>时间：</translation>
    </message>
    <message>
        <source>HH:mm:ss</source>
        <translation>HH:mm:ss</translation>
    </message>
    <message>
        <source>Never self-test</source>
        <translation>从不自检</translation>
    </message>
    <message>
        <source>Shut down setting</source>
        <translation>关机设置</translation>
    </message>
    <message>
        <source>UPS shutdown</source>
        <translation>UPS关机</translation>
    </message>
    <message>
        <source>UPS to standby</source>
        <translation>UPS待机</translation>
    </message>
    <message>
        <source>UPS will wake up from standby state</source>
        <translation>UPS从待机状态唤醒</translation>
    </message>
    <message>
        <source>Restart the UPS</source>
        <translation>重启UPS</translation>
    </message>
    <message>
        <source>Remote Control</source>
        <translation>远程控制</translation>
    </message>
    <message>
        <source>Do you want to send "%1" to the device %2 (%3)?</source>
        <translation>确定要向设备 %2（%3）发送“%1”吗？</translation>
    </message>
    <message>
        <source>"%1" queued for the device %2 (%3): waiting for its answer</source>
        <translation>“%1”已排队发往设备 %2（%3）：正在等待其应答</translation>
    </message>
    <message>
        <source>"%1" done by the device %2 (%3)</source>
        <translation>设备 %2（%3）已执行“%1”</translation>
    </message>
    <message>
        <source>"%1" refused by the device %2 (%3): %4</source>
        <translation>设备 %2（%3）拒绝了“%1”：%4</translation>
    </message>
    <message>
        <source>"%1": no answer from the device %2 (%3)</source>
        <translation>“%1”：设备 %2（%3）没有应答</translation>
    </message>
    <message>
        <source>"%1" was not sent to the device %2 (%3): %4</source>
        <translation>“%1”未发送到设备 %2（%3）：%4</translation>
    </message>
    <message>
        <source>"%1" is not available over SNMP: nothing was sent to the device %2 (%3)</source>
        <translation>“%1”不能通过 SNMP 执行：未向设备 %2（%3）发送任何命令</translation>
    </message>
    <message>
        <source>"%1" was not sent: the device %2 (%3) is not connected</source>
        <translation>“%1”未发送：设备 %2（%3）未连接</translation>
    </message>
    <message>
        <source>"%1" was not sent to the device %2 (%3): too many commands are waiting</source>
        <translation>“%1”未发送到设备 %2（%3）：等待发送的命令过多</translation>
    </message>
    <message>
        <source>%1 minute</source>
        <translation>%1 分钟</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 分钟</translation>
    </message>
</context>
<context>
    <name>SettingsNotice</name>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The settings could not be written: %1. They are used only until the station stops.</source>
        <translation>设置无法写入：%1。这些设置仅在本站停止前有效。</translation>
    </message>
</context>
<context>
    <name>Smtp</name>
    <message>
        <source>Invalid sender address</source>
        <translation>发件人地址无效</translation>
    </message>
    <message>
        <source>Invalid recipient address</source>
        <translation>收件人地址无效</translation>
    </message>
    <message>
        <source>No sender address set</source>
        <translation>未设置发件人地址</translation>
    </message>
    <message>
        <source>Invalid port %1</source>
        <translation>端口 %1 无效</translation>
    </message>
    <message>
        <source>Connection refused by %1:%2</source>
        <translation>%1:%2 拒绝连接</translation>
    </message>
    <message>
        <source>No connection to %1:%2 within %3 s</source>
        <translation>%3 秒内未能连接到 %1:%2</translation>
    </message>
    <message>
        <source>Cannot connect to %1:%2: %3</source>
        <translation>无法连接到 %1:%2：%3</translation>
    </message>
    <message>
        <source>the greeting</source>
        <translation>服务器欢迎信息</translation>
    </message>
    <message>
        <source>The dialogue ended at %1</source>
        <translation>会话在 %1 处结束</translation>
    </message>
    <message>
        <source>No end of the dialogue within %1 s (at %2)</source>
        <translation>会话未在 %1 秒内结束（在 %2 处）</translation>
    </message>
    <message>
        <source>The server closed the connection (at %1)</source>
        <translation>服务器关闭了连接（在 %1 处）</translation>
    </message>
    <message>
        <source>No answer within %1 s (at %2)</source>
        <translation>%1 秒内无应答（在 %2 处）</translation>
    </message>
    <message>
        <source>Empty greeting from the server</source>
        <translation>服务器欢迎信息为空</translation>
    </message>
    <message>
        <source>The server refused the connection: %1</source>
        <translation>服务器拒绝连接：%1</translation>
    </message>
    <message>
        <source>Reply to %1 longer than %2 KB</source>
        <translation>对 %1 的应答超过 %2 KB</translation>
    </message>
    <message>
        <source>Cannot send %1: %2</source>
        <translation>无法发送 %1：%2</translation>
    </message>
    <message>
        <source>%1 refused: %2</source>
        <translation>%1 被拒绝：%2</translation>
    </message>
    <message>
        <source>Plain text after the STARTTLS reply</source>
        <translation>STARTTLS 应答之后出现明文</translation>
    </message>
    <message>
        <source>No TLS support on this station</source>
        <translation>本机不支持 TLS</translation>
    </message>
    <message>
        <source>the TLS handshake</source>
        <translation>TLS 握手</translation>
    </message>
    <message>
        <source>Certificate not trusted: %1</source>
        <translation>证书不受信任：%1</translation>
    </message>
    <message>
        <source>No TLS handshake within %1 s</source>
        <translation>%1 秒内未完成 TLS 握手</translation>
    </message>
    <message>
        <source>TLS handshake failed: %1</source>
        <translation>TLS 握手失败：%1</translation>
    </message>
    <message>
        <source>the account</source>
        <translation>账户</translation>
    </message>
    <message>
        <source>the password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>the message</source>
        <translation>邮件内容</translation>
    </message>
    <message>
        <source>Sending was cancelled</source>
        <translation>发送已取消</translation>
    </message>
</context>
<context>
    <name>SpoolFile</name>
    <message>
        <source>1 damaged line skipped (line %1)</source>
        <translation>已跳过 1 行损坏记录（第 %1 行）</translation>
    </message>
    <message>
        <source>%1 damaged lines skipped (lines %2)</source>
        <translation>已跳过 %1 行损坏记录（第 %2 行）</translation>
    </message>
    <message>
        <source>%1 damaged lines skipped (lines %2 and %3 more)</source>
        <translation>已跳过 %1 行损坏记录（第 %2 行，另有 %3 行）</translation>
    </message>
    <message>
        <source>1 record missing</source>
        <translation>缺少 1 条记录</translation>
    </message>
    <message>
        <source>%1 records missing</source>
        <translation>缺少 %1 条记录</translation>
    </message>
    <message>
        <source>its end line is missing (cut short?)</source>
        <translation>缺少结束行（可能被截断）</translation>
    </message>
    <message>
        <source>%1; every other line was read</source>
        <translation>%1；其余各行均已读取</translation>
    </message>
    <message>
        <source>, </source>
        <translation>，</translation>
    </message>
    <message>
        <source>; the file as it was is kept as %1</source>
        <translation>；原文件已另存为 %1</translation>
    </message>
    <message>
        <source>; the file could not be kept aside</source>
        <translation>；无法另存原文件</translation>
    </message>
    <message>
        <source>%1: 1 damaged line skipped; the record it marked may be read again</source>
        <translation>%1：已跳过 1 行损坏记录；它标记的记录可能会再次读取</translation>
    </message>
    <message>
        <source>%1: %2 damaged lines skipped; the records they marked may be read again</source>
        <translation>%1：已跳过 %2 行损坏记录；它们标记的记录可能会再次读取</translation>
    </message>
</context>
<context>
    <name>StationLeftovers</name>
    <message>
        <source>%1: left by a write that was cut short; removed</source>
        <translation>%1：中断的写入留下的文件；已删除</translation>
    </message>
    <message>
        <source>%1: named like a new file an earlier build of the station left, but not surely one; left as it is</source>
        <translation>%1：名称与本站旧版本留下的临时文件相似，但不能确定是；保持原样</translation>
    </message>
</context>
<context>
    <name>StopThread</name>
    <message>
        <source>stop asked: the display went away (its X server ended or the connection to it broke)</source>
        <translation>已请求停止：显示已消失（其 X 服务器已结束或与它的连接已断开）</translation>
    </message>
    <message>
        <source>the workers' start does not end: the stop goes on without it</source>
        <translation>工作线程的启动未结束：停止不等待它继续进行</translation>
    </message>
    <message>
        <source>stop asked by a signal</source>
        <translation>已由信号请求停止</translation>
    </message>
    <message>
        <source>the window does not answer: the stop goes on without it</source>
        <translation>窗口没有响应：停止不等待它继续进行</translation>
    </message>
    <message>
        <source>a worker did not end within the stop's time: what it held is kept as at a crash</source>
        <translation>有工作线程未在停止时限内结束：它持有的内容按崩溃时的方式保留</translation>
    </message>
</context>
<context>
    <name>SystemSetDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>System parameter</source>
        <translation>系统参数</translation>
    </message>
    <message>
        <source>Protocol parameter</source>
        <translation>协议参数</translation>
    </message>
    <message>
        <source>Device display format</source>
        <translation>设备显示方式</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Data save time:</source>
        <translation>数据保存时间：</translation>
    </message>
    <message>
        <source>minute (minimum 2)</source>
        <translation>分钟（最少2）</translation>
    </message>
    <message>
        <source>Data polling time:</source>
        <translation>数据轮询时间：</translation>
    </message>
    <message>
        <source>second (minimum 5)</source>
        <translation>秒（最少5）</translation>
    </message>
    <message>
        <source>Cancel the user to be automatic login</source>
        <translation>取消该用户自动登录</translation>
    </message>
    <message>
        <source>Open time server</source>
        <translation>开启时间服务器</translation>
    </message>
    <message>
        <source>Use sound alarm</source>
        <translation>使用声音报警</translation>
    </message>
    <message>
        <source>Listening test</source>
        <translation>监听测试</translation>
    </message>
    <message>
        <source>Note:A change of communication protocol applies from the next start: the station closes to apply it, and must be started again.</source>
        <translation>注意：更改通信协议将在下次启动时生效：系统将关闭以应用更改，需要重新启动。</translation>
    </message>
    <message>
        <source>SNMP</source>
        <translation>SNMP</translation>
    </message>
    <message>
        <source>SNMP Version:</source>
        <translation>SNMP 版本：</translation>
    </message>
    <message>
        <source>SNMPv1</source>
        <translation>SNMPv1</translation>
    </message>
    <message>
        <source>SNMPv2</source>
        <translation>SNMPv2</translation>
    </message>
    <message>
        <source>SNMPv3</source>
        <translation>SNMPv3</translation>
    </message>
    <message>
        <source>General options</source>
        <translation>常规选项</translation>
    </message>
    <message>
        <source>Retries</source>
        <translation>重试次数</translation>
    </message>
    <message>
        <source>Timeout(sec)</source>
        <translation>超时(秒)</translation>
    </message>
    <message>
        <source>SNMP port</source>
        <translation>SNMP 端口</translation>
    </message>
    <message>
        <source>trap port</source>
        <translation>陷阱端口</translation>
    </message>
    <message>
        <source>SNMPv1/v2 options</source>
        <translation>SNMPv1/v2 选项</translation>
    </message>
    <message>
        <source>Community</source>
        <translation>团体名</translation>
    </message>
    <message>
        <source>SNMPv3 options</source>
        <translation>SNMPv3 选项</translation>
    </message>
    <message>
        <source>Security Name</source>
        <translation>安全名称</translation>
    </message>
    <message>
        <source>User-Based Security Model</source>
        <translation>基于用户的安全模型</translation>
    </message>
    <message>
        <source>Security Level</source>
        <translation>安全级别</translation>
    </message>
    <message>
        <source>noAuthnoPriv</source>
        <translation>noAuthnoPriv</translation>
    </message>
    <message>
        <source>authNoPriv</source>
        <translation>authNoPriv</translation>
    </message>
    <message>
        <source>authPriv</source>
        <translation>authPriv</translation>
    </message>
    <message>
        <source>Context Name</source>
        <translation>上下文名称</translation>
    </message>
    <message>
        <source>Context Engine ID</source>
        <translation>上下文引擎ID</translation>
    </message>
    <message>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>To change the protocol</source>
        <translation>更改协议</translation>
    </message>
    <message>
        <source>A change of communication protocol applies from the next start: the station closes now and must be started again. Are you sure you want to modify the configuration information?</source>
        <translation>更改通信协议将在下次启动时生效：系统现在将关闭，需要重新启动。确定要修改配置信息吗？</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The port must be a number from 1 to 65535!</source>
        <translation>端口必须是 1 到 65535 之间的数字！</translation>
    </message>
    <message>
        <source>The settings could not be written to %1. They apply until the program stops and are lost at the next start.</source>
        <translation>无法将设置写入 %1。这些设置在程序停止前有效，下次启动时将丢失。</translation>
    </message>
    <message>
        <source>%1 (a row every second)</source>
        <translation>%1（每秒一行）</translation>
    </message>
</context>
<context>
    <name>TableWidget</name>
    <message>
        <source>Current page:</source>
        <translation>当前页:</translation>
    </message>
    <message>
        <source>All pages:0</source>
        <translation>总页数：0</translation>
    </message>
    <message>
        <source>Total:</source>
        <translation>总计：</translation>
    </message>
    <message>
        <source>pages</source>
        <translation>页</translation>
    </message>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>The station is writing this file: the rows shown are those last read. They are read again in a few seconds.</source>
        <translation>本站正在写入此文件：显示的是上次读取的行。几秒钟后将重新读取。</translation>
    </message>
    <message>
        <source>Another program is using this file: the rows shown are those last read. They are read again in a few seconds.</source>
        <translation>另一个程序正在使用该文件：显示的是上次读取的记录，几秒后将重新读取。</translation>
    </message>
</context>
<context>
    <name>TrapPortNotice</name>
    <message>
        <source>Trap port %1 cannot be opened: %2</source>
        <translation>陷阱端口 %1 无法打开：%2</translation>
    </message>
    <message>
        <source>Polling goes on; no trap is received until the port is free.</source>
        <translation>轮询继续；端口空闲之前收不到任何陷阱。</translation>
    </message>
    <message>
        <source>Trap port %1 opened: traps are received</source>
        <translation>陷阱端口 %1 已打开：可以接收陷阱</translation>
    </message>
    <message>
        <source>Traps lost by the system: %1 (the receive buffer of the trap port was full)</source>
        <translation>系统丢弃的陷阱：%1（陷阱端口的接收缓冲区已满）</translation>
    </message>
    <message>
        <source>Warnning</source>
        <translation>警告</translation>
    </message>
</context>
<context>
    <name>UserControlForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>User Control</source>
        <translation>用户控制</translation>
    </message>
    <message>
        <source>Delete user</source>
        <translation>删除用户</translation>
    </message>
    <message>
        <source>Change password</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>Add user</source>
        <translation>添加用户</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Level</source>
        <translation>级别</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Role</source>
        <translation>角色</translation>
    </message>
    <message>
        <source>Code</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>The current user nmae can not be empty!</source>
        <translation>当前用户名不能为空！</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>Delete user failed!</source>
        <translation>删除用户失败！</translation>
    </message>
    <message>
        <source>The user does not exist!</source>
        <translation>该用户不存在！</translation>
    </message>
</context>
<context>
    <name>UserSetDialog</name>
    <message>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <source>User Information</source>
        <translation>用户信息</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>用户名：</translation>
    </message>
    <message>
        <source>Passwpord:</source>
        <translation>密码：</translation>
    </message>
    <message>
        <source>Level:</source>
        <translation>级别：</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Add User</source>
        <translation>添加用户</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>User name or password cannot be empty!</source>
        <translation>用户名或密码不能为空！</translation>
    </message>
    <message>
        <source>This user already exists!</source>
        <translation>该用户已存在！</translation>
    </message>
    <message>
        <source>The user exceeds the maximal allow units!</source>
        <translation>用户数超过最大允许数量！</translation>
    </message>
    <message>
        <source>Add user failed!</source>
        <translation>添加用户失败！</translation>
    </message>
</context>
<context>
    <name>alarmMsgForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>时间</translation>
    </message>
    <message>
        <source>IP</source>
        <translation>IP</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>名称</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>事件</translation>
    </message>
</context>
<context>
    <name>chartShowForm</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
</context>
<context>
    <name>event_thread</name>
    <message>
        <source>Device IP</source>
        <translation>设备IP</translation>
    </message>
    <message>
        <source>Device Name</source>
        <translation>设备名称</translation>
    </message>
    <message>
        <source>Date/Time</source>
        <translation>日期/时间</translation>
    </message>
    <message>
        <source>event</source>
        <translation>事件</translation>
    </message>
    <message>
        <source>the event engine did not end in the stop's time: %1 events kept in %2 for the next start</source>
        <translation>事件引擎未在停止时限内结束：%1 条事件已保存在 %2 中，供下次启动使用</translation>
    </message>
    <message>
        <source>the event engine did not end in the stop's time: %1 events not kept, %2 could not be written (%3)</source>
        <translation>事件引擎未在停止时限内结束：%1 条事件未能保存，无法写入 %2（%3）</translation>
    </message>
    <message>
        <source>the event engine did not end in the stop's time and held its events: they are not kept</source>
        <translation>事件引擎未在停止时限内结束且仍占用其事件：这些事件未能保存</translation>
    </message>
    <message>
        <source>%1 events kept in %2 for the next start</source>
        <translation>%1 条事件已保存在 %2 中，供下次启动使用</translation>
    </message>
    <message>
        <source>%1 events not written at stop: %2 could not be written (%3)</source>
        <translation>停止时 %1 条事件未能写入：无法写入 %2（%3）</translation>
    </message>
    <message>
        <source>the spool of the last stop is kept as it was</source>
        <translation>上次停止时的暂存文件已原样保留</translation>
    </message>
</context>
<context>
    <name>logindlg</name>
    <message>
        <source>Login</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>User check</source>
        <translation>用户验证</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>密码</translation>
    </message>
    <message>
        <source>Remember my login</source>
        <translation>记住登录</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>警告</translation>
    </message>
    <message>
        <source>user data base error!</source>
        <translation>用户数据库错误！</translation>
    </message>
    <message>
        <source>user name or password error!</source>
        <translation>用户名或密码错误！</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>The user list %1 is held by another program. The login waits for it: Retry, or Exit.</source>
        <translation>用户列表 %1 被另一个程序占用。登录需等待它：请重试或退出。</translation>
    </message>
    <message>
        <source>The user list %1 cannot be opened now (%2). The login waits for it: Retry, or Exit.</source>
        <translation>用户列表 %1 现在无法打开（%2）。登录需等待它：请重试或退出。</translation>
    </message>
</context>
<context>
    <name>sms_thread</name>
    <message>
        <source>SMS to %1 not sent yet: %2</source>
        <translation>发往 %1 的短信尚未发送：%2</translation>
    </message>
    <message>
        <source>%1; next try in %2 s</source>
        <translation>%1；%2 秒后重试</translation>
    </message>
    <message>
        <source>%1 alarm SMS given up: not sent within %2 h of their event</source>
        <translation>放弃 %1 条报警短信：未在事件发生后 %2 小时内发送</translation>
    </message>
    <message>
        <source>the serial port %1 cannot be opened: %2</source>
        <translation>无法打开串口 %1：%2</translation>
    </message>
    <message>
        <source>SMS not sent yet: %1</source>
        <translation>短信尚未发送：%1</translation>
    </message>
    <message>
        <source>%1 queued alarm SMS given up</source>
        <translation>放弃 %1 条排队的报警短信</translation>
    </message>
    <message>
        <source>Alarm SMS queue full: %1 alarm SMS dropped</source>
        <translation>报警短信队列已满：丢弃 %1 条报警短信</translation>
    </message>
    <message>
        <source>cannot mark a spooled SMS as done in %1</source>
        <translation>无法在 %1 中将暂存的短信标记为已完成</translation>
    </message>
    <message>
        <source>%1 unreadable alarm SMS of %2 skipped</source>
        <translation>已跳过 %2 中 %1 条无法读取的报警短信</translation>
    </message>
    <message>
        <source>%1 alarm SMS kept by the last stop go out first</source>
        <translation>上次停止时保存的 %1 条报警短信优先发送</translation>
    </message>
    <message>
        <source>%1 alarm SMS not sent at the stop</source>
        <translation>停止时 %1 条报警短信未发送</translation>
    </message>
    <message>
        <source>%1 alarm SMS not written at the stop (%2 not writable)</source>
        <translation>停止时 %1 条报警短信未能写入（%2 不可写）</translation>
    </message>
    <message>
        <source>%1 alarm SMS kept in %2 for the next start</source>
        <translation>%1 条报警短信已保存在 %2，下次启动时发送</translation>
    </message>
    <message>
        <source>not a phone number</source>
        <translation>不是电话号码</translation>
    </message>
    <message>
        <source>no prompt from the modem</source>
        <translation>调制解调器没有提示符</translation>
    </message>
    <message>
        <source>the modem answered %1</source>
        <translation>调制解调器回答 %1</translation>
    </message>
    <message>
        <source>the message could not be written to the modem</source>
        <translation>无法将短信写入调制解调器</translation>
    </message>
    <message>
        <source>the serial port cannot be written</source>
        <translation>无法写入串口</translation>
    </message>
    <message>
        <source>Alarm SMS of %1 given up: not sent within %2 h of its event</source>
        <translation>放弃 %1 的报警短信：事件发生后 %2 小时内未能发送</translation>
    </message>
    <message>
        <source>SMS to %1 not sent: %2</source>
        <translation>发往 %1 的短信未发送：%2</translation>
    </message>
    <message>
        <source>the modem does not answer its set-up</source>
        <translation>调制解调器对初始化没有应答</translation>
    </message>
    <message>
        <source>%1 cannot be read now (%2); its alarm SMS wait for a later start</source>
        <translation>%1 现在无法读取（%2）；其中的报警短信留待以后启动时发送</translation>
    </message>
    <message>
        <source>%1 alarm SMS not written at the stop: %2 could not be read at start and is left as it was</source>
        <translation>停止时 %1 条报警短信未能写入：%2 在启动时无法读取，已原样保留</translation>
    </message>
    <message>
        <source>SMS to %1: the stop came before the modem said whether it sent it; it goes again at the next start</source>
        <translation>发往 %1 的短信：停止时调制解调器尚未回复是否已发送；下次启动时将再次发送</translation>
    </message>
    <message>
        <source>SMS was switched off</source>
        <translation>短信功能已关闭</translation>
    </message>
    <message>
        <source>the SMS queue was full</source>
        <translation>短信队列已满</translation>
    </message>
    <message>
        <source>refused: %1</source>
        <translation>被拒绝：%1</translation>
    </message>
    <message>
        <source>no answer from the modem to the message within %1 s</source>
        <translation>调制解调器在 %1 秒内未应答该短信</translation>
    </message>
    <message>
        <source>the modem answered the message with %1</source>
        <translation>调制解调器对该短信的应答为 %1</translation>
    </message>
    <message>
        <source>written to the modem %1 times without an answer, it is not written again; it may or may not have gone out</source>
        <translation>已写入调制解调器 %1 次均无应答，不再写入；可能已发出，也可能未发出</translation>
    </message>
    <message>
        <source>SMS to %1 given up: %2</source>
        <translation>已放弃发往 %1 的短信：%2</translation>
    </message>
    <message>
        <source>%1 alarm SMS given up: %2 no longer on the SMS list</source>
        <translation>已放弃 %1 条告警短信：%2 已不在短信号码列表中</translation>
    </message>
    <message>
        <source>Test SMS to %1 not sent: the network refused it (%2)</source>
        <translation>发往 %1 的测试短信未发送：被网络拒绝（%2）</translation>
    </message>
    <message>
        <source>the network refused every number (%1)</source>
        <translation>网络拒绝了所有号码（%1）</translation>
    </message>
    <message>
        <source>SMS to %1 not sent: the network refused it for good (%2); the other numbers go on</source>
        <translation>发往 %1 的短信未发送：网络永久拒绝（%2）；其他号码照常发送</translation>
    </message>
    <message>
        <source>SMS to %1 refused by the network (%2): its SMS wait, next try in %3 s; the other numbers go on</source>
        <translation>发往 %1 的短信被网络拒绝（%2）：该号码的短信等待，%3 秒后重试；其他号码照常发送</translation>
    </message>
</context>
</TS>