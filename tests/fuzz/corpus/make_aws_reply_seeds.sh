#!/bin/sh
# Writes the seeds of aws_reply_fuzz: EC2 query replies as the API sends them, and broken ones.
set -eu
cd "$(dirname "$0")"
mkdir -p aws_reply
cat >aws_reply/instances <<'XML_END'
<?xml version="1.0" encoding="UTF-8"?>
<DescribeInstancesResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/">
 <requestId>8f7724cf-496f-496e-8fe3-example</requestId>
 <reservationSet><item><reservationId>r-1</reservationId>
  <groupSet><item><groupId>sg-1</groupId></item></groupSet>
  <instancesSet><item>
   <instanceId>i-1</instanceId><imageId>ami-1</imageId>
   <instanceState><code>16</code><name>running</name></instanceState>
   <privateIpAddress>10.0.0.1</privateIpAddress><ipAddress>203.0.113.1</ipAddress>
   <dnsName>ec2-203-0-113-1.compute.example</dnsName><platformDetails>Linux/UNIX</platformDetails>
   <networkInterfaceSet><item><privateIpAddress>10.0.0.9</privateIpAddress></item></networkInterfaceSet>
   <blockDeviceMapping/>
   <tagSet><item><key>Name</key><value>web &amp; db</value></item>
    <item><key>aws:cloudformation:stack-name</key><value>s</value></item>
    <item><key>env</key><value><![CDATA[prod]]></value></item></tagSet>
  </item>
  <item><instanceId>i-2</instanceId><platform>windows</platform>
   <instanceState><name>stopped</name></instanceState></item></instancesSet>
 </item></reservationSet>
 <nextToken>eyJ2IjoiMiJ9+/=</nextToken>
</DescribeInstancesResponse>
XML_END
cat >aws_reply/regions <<'XML_END'
<DescribeRegionsResponse xmlns="http://ec2.amazonaws.com/doc/2016-11-15/"><regionInfo>
 <item><regionName>eu-west-1</regionName><regionEndpoint>ec2.eu-west-1.amazonaws.com</regionEndpoint></item>
 <item><regionName>Bad_Region</regionName></item></regionInfo></DescribeRegionsResponse>
XML_END
cat >aws_reply/images <<'XML_END'
<DescribeImagesResponse><imagesSet><item><imageId>ami-1</imageId><name>debian-12-amd64</name></item>
<item><imageId>ami-2</imageId><name>amzn2-ami-hvm</name></item></imagesSet></DescribeImagesResponse>
XML_END
printf '<Response><Errors><Error><Code>AuthFailure</Code><Message>no</Message></Error></Errors></Response>' >aws_reply/error
printf '<a><instancesSet><item><ipAddress>1.2.3.4</ipAddress><tagSet><item><key>Name</key><value>we' >aws_reply/truncated
printf '<a>&#x1F600;&#xD800;&bogus;&#65</a><b></c>' >aws_reply/references
